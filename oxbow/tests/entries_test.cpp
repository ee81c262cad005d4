// No exception crosses into Tcl: a throw is forced through each kind of
// entry that Tcl calls in the extension (commands and init, the tied array's
// trace, the handle command's delete callback), in a real interpreter on a
// real database file. Also GDBM_ERRNO with and without Tcl's internals, and
// the subcommand word's cached row.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <tcl.h>
#include <lumo/testing.h>

#include "oxbow_tclint.h"

extern "C" int Oxbow_Init(Tcl_Interp *interp) noexcept;

namespace
{

using lumo::testing::Arm;
using lumo::testing::fault;
using lumo::testing::ThrowWhenArmed;

class OxbowEntries : public lumo::testing::InterpTest
{
protected:
    Tcl_Interp *NewInterp() override { return lumo::testing::NewStubbedInterp(); }
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(InterpTest::SetUp());
        ASSERT_EQ(Oxbow_Init(interp_), TCL_OK);
        char dir[] = "/tmp/oxbow-entries-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        Tcl_SetVar(interp_, "file", (dir_ + "/t.db").c_str(), TCL_GLOBAL_ONLY);
    }

    void TearDown() override
    {
        lumo::testFaultHook = nullptr;
        fault.armed = false;
        Gdbm_UseTclInternals(true);
        Eval("foreach h [gdbm_open] {catch {$h close}}");
        InterpTest::TearDown();
        if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    int EvalEx(const char *script) { return Tcl_EvalEx(interp_, script, -1, 0); }

    std::string dir_;
};

TEST_F(OxbowEntries, CommandsReportAThrowAsAnErrorAndStayUsable)
{
    ASSERT_EQ(Eval("set h [gdbm_open -newdb $file]; $h -insert store k v"), TCL_OK) << Result();
    const struct {
        const char *script;
        bool badAlloc;
        const char *message;
    } cases[] = {
        {"$h fetch k", true, "internal error: out of memory"},
        {"$h -replace store k w", false, "internal error: forced failure"},
        {"gdbm_open", true, "internal error: out of memory"},
        {"gdbm_strerror 15", false, "internal error: forced failure"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.script);
        Arm(lumo::EntryKind::Command, c.badAlloc);
        EXPECT_EQ(Eval(c.script), TCL_ERROR);
        EXPECT_EQ(Result(), c.message);
        std::string reason = c.badAlloc ? "{out of memory}" : "{forced failure}";
        EXPECT_EQ(Get("errorCode"), "LUMO INTERNAL " + reason);
        // The same command runs normally next time.
        EXPECT_EQ(Eval(c.script), TCL_OK) << Result();
    }
    EXPECT_EQ(Eval("$h fetch k"), TCL_OK);
    EXPECT_EQ(Result(), "w");
}

TEST_F(OxbowEntries, InitReportsAThrow)
{
    Arm(lumo::EntryKind::Command);
    EXPECT_EQ(Oxbow_Init(interp_), TCL_ERROR);
    EXPECT_EQ(Result(), "internal error: out of memory");
    EXPECT_EQ(Oxbow_Init(interp_), TCL_OK) << Result();
}

TEST_F(OxbowEntries, ArrayTraceFailsTheAccessWithTheMessage)
{
    ASSERT_EQ(Eval("set h [gdbm_open -newdb -array a $file]"), TCL_OK) << Result();
    Arm(lumo::EntryKind::Trace);
    EXPECT_EQ(Eval("set a(k) v"), TCL_ERROR);
    EXPECT_EQ(Result(), "can't set \"a(k)\": internal error: out of memory");
    Arm(lumo::EntryKind::Trace, false);
    EXPECT_EQ(Eval("set a(k) v"), TCL_ERROR);
    EXPECT_EQ(Result(), "can't set \"a(k)\": internal error");
    // The trace is still in place and works.
    ASSERT_EQ(Eval("set a(k) v; $h fetch k"), TCL_OK) << Result();
    EXPECT_EQ(Result(), "v");
}

TEST_F(OxbowEntries, DeleteCallbackReportsInTheBackground)
{
    ASSERT_EQ(Eval("set h [gdbm_open -newdb $file]"), TCL_OK) << Result();
    ASSERT_EQ(Eval("set bg {}; interp bgerror {} {apply {{m o} {lappend ::bg $m}}}"), TCL_OK);
    Arm(lumo::EntryKind::Callback);
    // rename's own result is untouched; the failure waits for the event loop.
    ASSERT_EQ(Eval("list [rename $h {}] [info commands $h]"), TCL_OK) << Result();
    EXPECT_EQ(Result(), "{} {}");
    ASSERT_EQ(Eval("update; set bg"), TCL_OK);
    EXPECT_EQ(Result(), "{internal error: out of memory}");
}

// GDBM_ERRNO reads the same whether the internals are used or not.
TEST_F(OxbowEntries, ErrnoThroughEitherPath)
{
    EXPECT_TRUE(Gdbm_TclInternalsMatch(TCL_MAJOR_VERSION, TCL_MINOR_VERSION, TCL_RELEASE_SERIAL));
    EXPECT_FALSE(
        Gdbm_TclInternalsMatch(TCL_MAJOR_VERSION, TCL_MINOR_VERSION, TCL_RELEASE_SERIAL + 1));
    EXPECT_FALSE(
        Gdbm_TclInternalsMatch(TCL_MAJOR_VERSION, TCL_MINOR_VERSION + 1, TCL_RELEASE_SERIAL));
    // Built and run against the same Tcl here.
    EXPECT_TRUE(Gdbm_TclInternalsUsable());
    for (bool internals : {true, false}) {
        SCOPED_TRACE(internals ? "internals" : "public API");
        Gdbm_UseTclInternals(internals);
        EXPECT_EQ(Gdbm_TclInternalsUsable(), internals);
        ASSERT_EQ(Eval("catch {$h close}; set h [gdbm_open -wrcreat $file]"), TCL_OK) << Result();
        ASSERT_EQ(
            Eval(
                "set writes 0; trace add variable GDBM_ERRNO write {apply {args {incr ::writes}}}"),
            TCL_OK);
        const struct {
            const char *script;
            const char *errno_;
        } steps[] = {
            {"$h -replace store k v", "0"},
            {"catch {$h fetch missing}", "15"},
            {"$h fetch k", "0"},
            {"set GDBM_ERRNO 7; $h count", "0"},
            {"unset GDBM_ERRNO; $h count", "0"},
            {"$h count", "0"},
        };
        for (const auto &s : steps) {
            SCOPED_TRACE(s.script);
            ASSERT_EQ(Eval(s.script), TCL_OK) << Result();
            EXPECT_EQ(Get("GDBM_ERRNO"), s.errno_);
        }
        // The trace went with the unset; before it every outcome was written.
        EXPECT_EQ(Get("writes"), "5");
    }
}

// The handle command keeps the row a word names in the word's value; the
// value must still give its text back when Tcl drops the string and asks
// for it again, and copies must dispatch alike.
TEST_F(OxbowEntries, SubcommandWordGivesItsTextBack)
{
    ASSERT_EQ(Eval("set h [gdbm_open -newdb $file]; $h -insert store k v"), TCL_OK) << Result();
    const struct {
        const char *name;
        std::vector<const char *> rest; // the words after it
    } cases[] = {
        {"fetch", {"k"}},
        {"count", {}},
        {"-replace", {"store", "k", "w"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Tcl_Obj *> words{Tcl_GetVar2Ex(interp_, "h", nullptr, TCL_GLOBAL_ONLY),
                                     Tcl_NewStringObj(c.name, -1)};
        for (const char *w : c.rest) {
            words.push_back(Tcl_NewStringObj(w, -1));
        }
        for (Tcl_Obj *w : words) {
            Tcl_IncrRefCount(w);
        }
        Tcl_Obj *word = words[1];
        int count = static_cast<int>(words.size());
        ASSERT_EQ(Tcl_EvalObjv(interp_, count, words.data(), 0), TCL_OK) << Result();
        ASSERT_NE(word->typePtr, nullptr) << "the row is kept in the word";
        Tcl_InvalidateStringRep(word);
        EXPECT_STREQ(Tcl_GetString(word), c.name);
        Tcl_Obj *copy = Tcl_DuplicateObj(word);
        Tcl_IncrRefCount(copy);
        Tcl_InvalidateStringRep(copy);
        words[1] = copy;
        EXPECT_EQ(Tcl_EvalObjv(interp_, count, words.data(), 0), TCL_OK) << Result();
        EXPECT_STREQ(Tcl_GetString(copy), c.name);
        words.push_back(word);
        for (Tcl_Obj *w : words) {
            Tcl_DecrRefCount(w);
        }
    }
    ASSERT_EQ(Eval("$h fetch k"), TCL_OK);
    EXPECT_EQ(Result(), "w");
}

} // namespace

// A fetch refills the value the handle's previous fetch returned once nothing
// else holds it (through Tcl's internals), or makes a new one (the public
// path): the values a script sees are the same either way.
TEST_F(OxbowEntries, FetchedValuesThroughEitherPath)
{
    ASSERT_EQ(Eval("set h [gdbm_open -newdb $file]\n"
                   "foreach {k v} {a 111 b 222 c {x y} d 4 e {} f 55555} {$h -insert store $k $v}\n"
                   "proc each {h keys} {lmap k $keys {$h fetch $k}}"),
              TCL_OK)
        << Result();
    for (bool internals : {true, false}) {
        SCOPED_TRACE(internals ? "internals" : "public API");
        Gdbm_UseTclInternals(internals);
        ASSERT_EQ(Eval("list [each $h {a b c d e f a}] [expr {[$h fetch a] + [$h fetch b]}] "
                       "[llength [$h fetch c]] [llength [$h fetch f]]"),
                  TCL_OK)
            << Result();
        EXPECT_EQ(Result(), "{111 222 {x y} 4 {} 55555 111} 333 2 1");

        // Tcl_EvalEx: Tcl_Eval would copy each result into the string result.
        ASSERT_EQ(EvalEx("$h fetch a"), TCL_OK) << Result();
        Tcl_Obj *first = Tcl_GetObjResult(interp_);
        Tcl_ResetResult(interp_);
        ASSERT_EQ(EvalEx("$h fetch b"), TCL_OK) << Result();
        if (internals) { // (a new value may reuse the memory of the old one)
            EXPECT_EQ(Tcl_GetObjResult(interp_), first) << "refilled in place";
        }
        EXPECT_EQ(Result(), "222");
        // Held elsewhere, the value is left alone.
        Tcl_Obj *held = Tcl_GetObjResult(interp_);
        Tcl_IncrRefCount(held);
        Tcl_ResetResult(interp_);
        ASSERT_EQ(EvalEx("$h fetch d"), TCL_OK) << Result();
        EXPECT_NE(Tcl_GetObjResult(interp_), held);
        EXPECT_STREQ(Tcl_GetString(held), "222");
        EXPECT_EQ(Result(), "4");
        Tcl_DecrRefCount(held);
    }
}
