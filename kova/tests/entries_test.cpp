// No exception crosses into Tcl: a throw (std::bad_alloc, or another) is
// forced through each kind of entry that Tcl calls in the extension (the
// three commands, package init, the value types' procedures, the relvar
// variable's trace, the registry's interpreter-delete callback), in a real
// interpreter with the package loaded.
#include <gtest/gtest.h>

#include <string>

#include <tcl.h>
#include <lumo/testing.h>

#include "kova.h"
#include "kova_entry.h"
#include "kova_relationobj.h"
#include "kova_relvar.h"
#include "kova_tupleobj.h"

namespace
{

using lumo::EntryKind;
using lumo::testing::Arm;
using lumo::testing::fault;
using lumo::testing::ThrowWhenArmed;

const char tupleText[] = "{A int B string} {A 1 B x}";
const char relationText[] = "{A int B string} {{A 1 B x} {A 2 B y}}";

class KovaEntries : public lumo::testing::InterpTest
{
protected:
    Tcl_Interp *NewInterp() override { return lumo::testing::NewStubbedInterp(); }
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(InterpTest::SetUp());
        ASSERT_EQ(Kova_Init(interp_), TCL_OK) << Result();
    }

    // A value of one of the package's types, converted from its text.
    Tcl_Obj *Value(const Tcl_ObjType *type, const char *text)
    {
        Tcl_Obj *obj = Tcl_NewStringObj(text, -1);
        Tcl_IncrRefCount(obj);
        EXPECT_EQ(Tcl_ConvertToType(interp_, obj, type), TCL_OK) << Result();
        return obj;
    }
};

TEST_F(KovaEntries, CommandsReportAThrowAsAnErrorAndStayUsable)
{
    ASSERT_EQ(Eval("::kova::relvar create ::R {A int B string} A; "
                   "::kova::relvar insert ::R {A 1 B x}"),
              TCL_OK)
        << Result();
    const struct {
        const char *script;
        bool badAlloc;
        const char *result; // of the run after the failed one
    } cases[] = {
        {"::kova::tuple degree {{A int} {A 1}}", true, "1"},
        {"::kova::relation cardinality {{A int} {{A 1} {A 2}}}", false, "2"},
        {"::kova::relvar insert ::R {A 2 B y}", true, "{A int B string} {{A 2 B y}}"},
        {"::kova::relation cardinality $::R", false, "2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.script);
        Arm(EntryKind::Command, c.badAlloc);
        EXPECT_EQ(Eval(c.script), TCL_ERROR);
        const std::string reason = c.badAlloc ? "out of memory" : "forced failure";
        EXPECT_EQ(Result(), "internal error: " + reason);
        EXPECT_EQ(ErrorCode(), "LUMO INTERNAL {" + reason + "}");
        EXPECT_FALSE(fault.armed);
        // The same command runs normally next time.
        EXPECT_EQ(Eval(c.script), TCL_OK) << Result();
        EXPECT_EQ(Result(), c.result);
    }
}

TEST_F(KovaEntries, InitReportsAThrowAndLoadsNextTime)
{
    Arm(EntryKind::Command);
    EXPECT_EQ(Kova_Init(interp_), TCL_ERROR);
    EXPECT_EQ(Result(), "internal error: out of memory");
    EXPECT_EQ(Kova_SafeInit(interp_), TCL_OK) << Result();
    EXPECT_EQ(Eval("::kova::tuple degree {{A int B int} {A 1 B 2}}"), TCL_OK) << Result();
    EXPECT_EQ(Result(), "2");
}

// setFromAny with an interpreter reports like a command and leaves the word
// as it was; without one the conversion stands and the throw is dropped.
TEST_F(KovaEntries, SetFromAnyReportsAThrowWhenItHasAnInterpreter)
{
    const struct {
        const Tcl_ObjType *type;
        const char *text;
    } cases[] = {{&Kova_TupleObjType, tupleText}, {&Kova_RelationObjType, relationText}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type->name);
        Tcl_Obj *obj = Tcl_NewStringObj(c.text, -1);
        Tcl_IncrRefCount(obj);
        Arm(EntryKind::Command);
        EXPECT_EQ(Tcl_ConvertToType(interp_, obj, c.type), TCL_ERROR);
        EXPECT_EQ(Result(), "internal error: out of memory");
        EXPECT_NE(obj->typePtr, c.type);
        EXPECT_EQ(Tcl_ConvertToType(interp_, obj, c.type), TCL_OK) << Result();
        Tcl_InvalidateStringRep(obj);
        EXPECT_STREQ(Tcl_GetString(obj), c.text);

        Tcl_Obj *quiet = Tcl_NewStringObj(c.text, -1);
        Tcl_IncrRefCount(quiet);
        Arm(EntryKind::Callback, false);
        EXPECT_EQ(Tcl_ConvertToType(nullptr, quiet, c.type), TCL_OK);
        EXPECT_FALSE(fault.armed);
        EXPECT_EQ(quiet->typePtr, c.type);
        Tcl_DecrRefCount(quiet);
        Tcl_DecrRefCount(obj);
    }
}

// Free, dup and update-string cannot fail in Tcl's eyes: a throw after
// their work is dropped and the values are whole.
TEST_F(KovaEntries, ValueProceduresDropAThrow)
{
    ASSERT_EQ(Eval("::kova::relvar create ::H {A int} A; "
                   "::kova::relvar insert ::H {A 1} {A 2} {A 3}; "
                   "::kova::relvar deleteone ::H A 2"),
              TCL_OK)
        << Result();
    auto *registry = static_cast<Kova_RelvarInfo *>(Tcl_GetAssocData(interp_, "kova", nullptr));
    ASSERT_NE(registry, nullptr);
    Kova_Relvar *holey = Kova_RelvarFind(registry, "::H");
    ASSERT_NE(holey, nullptr);
    ASSERT_EQ(holey->relObj->typePtr, &Kova_RelvarHoleyObjType);

    const struct {
        const char *name;
        Tcl_Obj *value;
        const char *text;
    } values[] = {
        {"tuple", Value(&Kova_TupleObjType, tupleText), tupleText},
        {"relation", Value(&Kova_RelationObjType, relationText), relationText},
        {"relvar value with a hole", holey->relObj, "{A int} {{A 1} {A 3}}"},
    };
    for (const auto &v : values) {
        SCOPED_TRACE(v.name);
        const Tcl_ObjType *type = v.value->typePtr;
        Arm(EntryKind::Callback);
        Tcl_Obj *dup = Tcl_DuplicateObj(v.value);
        EXPECT_FALSE(fault.armed) << "dup";
        Tcl_IncrRefCount(dup);
        Tcl_InvalidateStringRep(dup);
        Arm(EntryKind::Callback, false);
        EXPECT_STREQ(Tcl_GetString(dup), v.text);
        EXPECT_FALSE(fault.armed) << "update string";
        Arm(EntryKind::Callback);
        Tcl_DecrRefCount(dup);
        EXPECT_FALSE(fault.armed) << "free";
        EXPECT_EQ(v.value->typePtr, type);
    }
    Tcl_DecrRefCount(values[0].value);
    Tcl_DecrRefCount(values[1].value);
}

// An update-string procedure that fails before making the string: Tcl
// would panic over the missing string without the reason, so the guard
// ends the process itself, naming the type and the reason.
void UpdateWithoutString(Tcl_Obj *)
{
    throw std::bad_alloc();
}

TEST(KovaEntriesDeath, UpdateStringFailureNamesTypeAndReason)
{
    const Tcl_ObjType type = {"Tuple", nullptr, nullptr, Kova_GuardedUpdate<UpdateWithoutString>,
                              nullptr};
    Tcl_Obj obj = {};
    obj.typePtr = &type;
    EXPECT_DEATH(Kova_GuardedUpdate<UpdateWithoutString>(&obj),
                 "kova: cannot make the text of a Tuple value: out of memory");
}

TEST_F(KovaEntries, RelvarTraceFailsTheReadWithTheMessage)
{
    ASSERT_EQ(Eval("::kova::relvar create ::R {A int} A; ::kova::relvar insert ::R {A 1} {A 2}; "
                   "::kova::relvar deleteone ::R A 1"),
              TCL_OK)
        << Result();
    Arm(EntryKind::Trace);
    EXPECT_EQ(Eval("set ::R"), TCL_ERROR);
    EXPECT_EQ(Result(), "can't read \"::R\": internal error: out of memory");
    Arm(EntryKind::Trace, false);
    EXPECT_EQ(Eval("set ::R"), TCL_ERROR);
    EXPECT_EQ(Result(), "can't read \"::R\": internal error");
    // The trace is still in place and the next read sees the value.
    ASSERT_EQ(Eval("set ::R"), TCL_OK) << Result();
    EXPECT_EQ(Result(), "{A int} {{A 2}}");
    EXPECT_EQ(Eval("set ::R {}"), TCL_ERROR);
    EXPECT_EQ(Result(),
              "can't set \"::R\": relvar may only be modified using \"::kova::relvar\" command");
}

// The registry's delete callback runs while the interpreter goes away:
// nobody is left to hear of a throw, and the registry is freed all the same
// (the sanitizer build checks that nothing leaks).
TEST_F(KovaEntries, InterpDeleteCallbackDropsAThrow)
{
    // Only the registry: no value of the package's types is left to free.
    Arm(EntryKind::Callback);
    Tcl_DeleteInterp(interp_);
    interp_ = nullptr;
    EXPECT_FALSE(fault.armed);
}

} // namespace
