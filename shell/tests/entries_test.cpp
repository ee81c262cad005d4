// No exception crosses into Tcl: a throw is forced through each kind of
// entry that the shell registers with Tcl (its commands, the debugger's
// execution trace, a watchpoint's variable trace, the application init
// procedure), in a real interpreter.
#include <gtest/gtest.h>

#include <cstdlib>

#include "commands.h"
#include "debug.h"
#include "debug_bgerror.h"
#include "debug_watch.h"

#include <lumo/testing.h>
#include <tcl.h>

#include <string>

namespace
{

using lumo::testing::Arm;
using lumo::testing::fault;
using lumo::testing::ThrowWhenArmed;

// The shell links Tcl itself: a plain interpreter.
class ShellEntries : public lumo::testing::InterpTest
{
protected:
    Tcl_Interp *NewInterp() override { return Tcl_CreateInterp(); }
};

TEST_F(ShellEntries, CommandsReportAThrowAsAnErrorAndStayUsable)
{
    install_typeof_command(interp_);
    install_bgerror_handler(interp_);
    ASSERT_EQ(Eval("proc bgerror {m} { set ::seen $m }; set v [list a b]; llength $v"), TCL_OK);
    const struct {
        const char *script;
        bool bad_alloc;
        const char *message;
        const char *error_code;
    } cases[] = {
        {"__lumo_typeof__ v", true, "internal error: out of memory",
         "LUMO INTERNAL {out of memory}"},
        {"__lumo_typeof__ v", false, "internal error: forced failure",
         "LUMO INTERNAL {forced failure}"},
        {"::tcl::Bgerror boom {-code 1 -level 0}", true, "internal error: out of memory",
         "LUMO INTERNAL {out of memory}"},
        {"::tcl::Bgerror boom {-code 1 -level 0}", false, "internal error: forced failure",
         "LUMO INTERNAL {forced failure}"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.script);
        Arm(lumo::EntryKind::Command, c.bad_alloc);
        EXPECT_EQ(Eval(c.script), TCL_ERROR);
        EXPECT_EQ(Result(), c.message);
        EXPECT_EQ(ErrorCode(), c.error_code);
        EXPECT_FALSE(fault.armed);
        // Unarmed, the same command works.
        EXPECT_EQ(Eval(c.script), TCL_OK) << Result();
    }
    EXPECT_EQ(Eval("__lumo_typeof__ v"), TCL_OK);
    EXPECT_EQ(Result(), "list");
    EXPECT_EQ(Eval("set seen"), TCL_OK);
    EXPECT_EQ(Result(), "boom");
}

// A throw in the execution trace fails the command about to run; the trace
// stays installed and the next command runs (and is traced) as before.
TEST_F(ShellEntries, TraceFailsTheTracedCommandAndStaysInstalled)
{
    // The full trace (the fast path, without breakpoints, installs none).
    setenv("LUMO_DEBUG_FULL_TRACE", "1", 1);
    install_debug_trace(interp_);
    unsetenv("LUMO_DEBUG_FULL_TRACE");
    ASSERT_EQ(Eval("proc p {} { return ok }"), TCL_OK) << Result();
    for (bool bad_alloc : {true, false}) {
        SCOPED_TRACE(bad_alloc ? "bad_alloc" : "runtime_error");
        Arm(lumo::EntryKind::Command, bad_alloc);
        EXPECT_EQ(Eval("set a [p]"), TCL_ERROR);
        EXPECT_EQ(Result(),
                  bad_alloc ? "internal error: out of memory" : "internal error: forced failure");
        EXPECT_FALSE(fault.armed);
        EXPECT_EQ(Eval("set a [p]"), TCL_OK) << Result();
        EXPECT_EQ(Result(), "ok");
    }
    // The trace is still called for every command: an armed fault fires.
    Arm(lumo::EntryKind::Command);
    EXPECT_EQ(Eval("set b 1"), TCL_ERROR);
    EXPECT_FALSE(fault.armed);
}

TEST_F(ShellEntries, WatchpointTraceFailsTheAccessAndStaysInstalled)
{
    // A watchpoint's variable trace, set as the WATCHPOINT message sets it.
    ASSERT_EQ(serve_watchpoint(interp_, "add 1 write 0 x"), "[INFO]global[/INFO]");
    for (bool bad_alloc : {true, false}) {
        SCOPED_TRACE(bad_alloc ? "bad_alloc" : "runtime_error");
        Arm(lumo::EntryKind::Trace, bad_alloc);
        EXPECT_EQ(Eval("set x 1"), TCL_ERROR);
        EXPECT_EQ(Result(), bad_alloc ? "can't set \"x\": internal error: out of memory"
                                      : "can't set \"x\": internal error");
        EXPECT_FALSE(fault.armed);
    }
    // Deleted, the variable is plain again (a hit would stop for an IDE).
    ASSERT_EQ(serve_watchpoint(interp_, "delete 1"), "[INFO]deleted[/INFO]");
    EXPECT_EQ(Eval("set x 2"), TCL_OK) << Result();
}

int init_body(Tcl_Interp *interp)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj("set up", -1));
    Tcl_Exit(3); // as app_init ends the shell itself
    return TCL_OK;
}

using ShellEntriesDeathTest = ShellEntries;

// A throw in the init procedure ends the shell as a failed Tcl_Init does:
// an error box on stderr and status -1 (255).
TEST_F(ShellEntriesDeathTest, InitReportsAThrowAndEndsTheShell)
{
    EXPECT_EXIT(run_app_init(interp_, init_body), testing::ExitedWithCode(3), "");
    const struct {
        bool bad_alloc;
        const char *message;
    } cases[] = {
        {true, "Error: internal error: out of memory\n"},
        {false, "Error: internal error: forced failure\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EXIT(
            {
                Arm(lumo::EntryKind::Command, c.bad_alloc);
                run_app_init(interp_, init_body);
            },
            testing::ExitedWithCode(255), c.message);
    }
}

} // namespace
