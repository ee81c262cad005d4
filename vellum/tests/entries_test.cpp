// No exception crosses into Tcl: a throw is forced through each kind of
// entry that Tcl calls in the extension (the global commands and init, the
// object commands' dispatcher, the delete callbacks), in a real interpreter
// with real documents. The extension places no variable traces.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include <tcl.h>
#include <lumo/testing.h>

extern "C" int Vellum_Init(Tcl_Interp *interp) noexcept;

namespace
{

using lumo::testing::Arm;
using lumo::testing::fault;
using lumo::testing::ThrowWhenArmed;

class VellumEntries : public lumo::testing::InterpTest
{
protected:
    Tcl_Interp *NewInterp() override { return lumo::testing::NewStubbedInterp(); }
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(InterpTest::SetUp());
        ASSERT_EQ(Vellum_Init(interp_), TCL_OK) << Result();
    }
};

TEST_F(VellumEntries, CommandsReportAThrowAsAnErrorAndStayUsable)
{
    ASSERT_EQ(Eval("set d [::hpdf::new]; set p [$d addPage]"), TCL_OK) << Result();
    const struct {
        const char *script;
        bool badAlloc;
        const char *message;
    } cases[] = {
        {"$d addPage", true, "internal error: out of memory"}, // object command
        {"$p setWidth 300", false, "internal error: forced failure"},
        {"::hpdf::getVersion", true, "internal error: out of memory"},
        {"::hpdf::free [::hpdf::new]", false, "internal error: forced failure"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.script);
        Arm(lumo::EntryKind::Command, c.badAlloc);
        EXPECT_EQ(Eval(c.script), TCL_ERROR);
        EXPECT_EQ(Result(), c.message);
        EXPECT_EQ(ErrorCode(), std::string("LUMO INTERNAL ") +
                                   (c.badAlloc ? "{out of memory}" : "{forced failure}"));
        EXPECT_EQ(Eval(c.script), TCL_OK) << Result();
    }
    ASSERT_EQ(Eval("$p getWidth"), TCL_OK);
    EXPECT_EQ(Result(), "300.0");
    // The argument checks before the handler are unchanged.
    EXPECT_EQ(Eval("$p setWidth"), TCL_ERROR);
    EXPECT_EQ(Result(), "wrong # args: should be \"" + std::string(Tcl_GetVar(interp_, "p", 0)) +
                            " setWidth width\"");
    EXPECT_EQ(Eval("::hpdf::free $d"), TCL_OK) << Result();
}

TEST_F(VellumEntries, InitReportsAThrow)
{
    Arm(lumo::EntryKind::Command);
    EXPECT_EQ(Vellum_Init(interp_), TCL_ERROR);
    EXPECT_EQ(Result(), "internal error: out of memory");
}

TEST_F(VellumEntries, DeleteCallbacksReportInTheBackground)
{
    ASSERT_EQ(Eval("set d [::hpdf::new]; set p [$d addPage]"), TCL_OK) << Result();
    ASSERT_EQ(Eval("set bg {}; interp bgerror {} {apply {{m o} {lappend ::bg $m}}}"), TCL_OK);
    // A child's callback, then the document's, which frees the whole tree
    // before the forced failure: nothing leaks.
    Arm(lumo::EntryKind::Callback);
    ASSERT_EQ(Eval("list [rename $p {}] [info commands $p]"), TCL_OK) << Result();
    EXPECT_EQ(Result(), "{} {}");
    Arm(lumo::EntryKind::Callback, false);
    ASSERT_EQ(Eval("list [rename $d {}] [info commands $d]"), TCL_OK) << Result();
    EXPECT_EQ(Result(), "{} {}");
    ASSERT_EQ(Eval("update; set bg"), TCL_OK);
    EXPECT_EQ(Result(), "{internal error: out of memory} {internal error: forced failure}");
}

} // namespace
