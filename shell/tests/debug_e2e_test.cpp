// The debugger end to end: the real lumocon, a real TCP link, the IDE peer.
#include "debug_session.h"

#include <cstring>
#include <fstream>

#include <unistd.h>

using namespace debug_test;

namespace
{

std::string lines(std::initializer_list<const char *> all)
{
    std::string text;
    for (const char *l : all)
        text += std::string(l) + "\n";
    return text;
}

const std::string COMPLETE = "<<complete>>";

// Waits until the script has made the file (it does so just before a loop).
bool wait_for_file(const std::string &path)
{
    for (int i = 0; i < TIMEOUT_MS / 10; ++i) {
        if (access(path.c_str(), F_OK) == 0) return true;
        usleep(10 * 1000);
    }
    return false;
}

// A procedure and calls of it; the line numbers are used below.
const std::string STEP_SCRIPT = lines({
    "proc p {x} {",              // 1
    "    set y [expr {$x * 2}]", // 2
    "    return $y",             // 3
    "}",                         // 4
    "set a 1",                   // 5
    "p 2",                       // 6
    "set b 2",                   // 7
    "set c 3",                   // 8
    "puts \"end $a $b $c\"",     // 9
});

} // namespace

TEST(DebugBreakpoints, ProjectBreakpointStopsBeforeItsLineAndOnEachCommandOfIt)
{
    Session s;
    std::string m =
        s.file("m.tcl", lines({"set a 1", "set b 2", "set c 3; set d 4", "puts $a$b$c$d"}));
    s.start(m, {m}, {{m, 3}});
    Stop first = s.expect_stop();
    EXPECT_EQ(first.where.line, 3);
    EXPECT_EQ(first.where.file, m);
    EXPECT_EQ(first.where.cmd, "set c 3");
    EXPECT_EQ(s.getvar("b"), "[INFO]2[/INFO]");
    EXPECT_EQ(s.getvar("c"), "[ERROR]can't read \"c\": no such variable[/ERROR]");
    s.signal(RUN);
    Stop second = s.expect_stop();
    EXPECT_EQ(second.where.line, 3);
    EXPECT_EQ(second.where.cmd, "set d 4");
    EXPECT_EQ(s.getvar("c"), "[INFO]3[/INFO]");
    s.run_to_end();
    EXPECT_EQ(s.output(), "1234\n");
}

TEST(DebugBreakpoints, WhereTextIsTheInfoFrameListOfTheCommand)
{
    Session s;
    std::string m = s.file("m.tcl", STEP_SCRIPT);
    s.start(m, {m}, {{m, 3}, {m, 7}});
    s.expect_stop();
    EXPECT_EQ(s.last_report_text(),
              "[WHERE]type source line 3 file " + m +
                  " cmd {return $y} proc ::p level 0[/WHERE]"
                  "[WATCH][/WATCH][LOCALS] {{x} {0} {2} {int}} {{y} {0} {4} {int}}[/LOCALS]"
                  "[GLOBALS][/GLOBALS]");
    s.signal(RUN);
    s.expect_stop();
    EXPECT_EQ(s.last_report_text(), "[WHERE]type source line 7 file " + m +
                                        " cmd {set b 2} level 0[/WHERE][WATCH][/WATCH]"
                                        "[LOCALS][/LOCALS][GLOBALS][/GLOBALS]");
    s.run_to_end();
}

TEST(DebugBreakpoints, ToggleTwiceRemovesAndAnotherSpellingAddsASecondBreakpoint)
{
    Session s;
    std::string m = s.file("m.tcl", lines({"set a 1", "set b 2", "set c 3", "set d 4"}));
    std::string other_spelling = s.dir() + "/sub/../m.tcl";
    s.start(m, {m}, {{m, 1}});
    s.expect_stop();
    // Toggled twice: gone again, so the run ends without a stop on line 2.
    EXPECT_EQ(s.command(TOGGLE_BREAKPOINT, "{" + m + "} 2"), COMPLETE);
    EXPECT_EQ(s.command(TOGGLE_BREAKPOINT, "{" + m + "} 2"), COMPLETE);
    // Two spellings of one file: two breakpoints; removing one leaves the other.
    EXPECT_EQ(s.command(TOGGLE_BREAKPOINT, "{" + m + "} 3"), COMPLETE);
    EXPECT_EQ(s.command(TOGGLE_BREAKPOINT, "{" + other_spelling + "} 3"), COMPLETE);
    EXPECT_EQ(s.command(TOGGLE_BREAKPOINT, "{" + m + "} 3"), COMPLETE);
    s.signal(RUN);
    Stop stop = s.expect_stop();
    EXPECT_EQ(stop.where.line, 3);
    EXPECT_EQ(stop.where.file, m);
    EXPECT_EQ(s.getvar("b"), "[INFO]2[/INFO]");
    s.run_to_end();
}

TEST(DebugBreakpoints, ClearRemovesEveryBreakpoint)
{
    Session s;
    std::string m = s.file("m.tcl", lines({"set a 1", "set b 2", "set c 3"}));
    s.start(m, {m}, {{m, 1}, {m, 2}, {m, 3}});
    s.expect_stop();
    s.signal(CLEAR_ALL_BREAKPOINTS);
    EXPECT_EQ(s.reply(), COMPLETE);
    s.run_to_end();
}

TEST(DebugBreakpoints, BreakpointsOnlyStopInProjectSourcesWhileRunning)
{
    Session s;
    std::string helper = s.file("helper.tcl", lines({"set h 1", "set h 2"}));
    std::string m = s.file(
        "m.tcl", lines({"source [file join [file dirname [info script]] helper.tcl]", "set a 1"}));
    s.start(m, {m}, {{helper, 2}, {m, 2}});
    Stop stop = s.expect_stop();
    EXPECT_EQ(stop.where.file, m);
    EXPECT_EQ(stop.where.line, 2);
    s.run_to_end();
}

TEST(DebugStepping, StepOverStepIntoAndStepOut)
{
    Session s;
    std::string m = s.file("m.tcl", STEP_SCRIPT);
    s.start(m, {m}, {{m, 6}});
    EXPECT_EQ(s.expect_stop().where.line, 6);
    // Step over the call: the next command on the same level.
    s.signal(STEP_OVER);
    Stop over = s.expect_stop();
    EXPECT_EQ(over.where.line, 7);
    EXPECT_EQ(s.getvar("a"), "[INFO]1[/INFO]");
    s.run_to_end();

    Session t;
    t.start(m, {m}, {{m, 6}});
    t.expect_stop();
    // Step into the call: the first command inside the procedure (the
    // command substitution runs before the set that contains it).
    t.signal(STEP_INTO);
    Stop into = t.expect_stop();
    EXPECT_EQ(into.where.line, 2);
    EXPECT_EQ(into.where.cmd, "expr {$x * 2}");
    EXPECT_EQ(into.where.proc, "::p");
    t.signal(STEP_INTO);
    Stop set = t.expect_stop();
    EXPECT_EQ(set.where.cmd, "set y [expr {$x * 2}]");
    // Step out of the procedure: the next command one level up.
    t.signal(STEP_OUT);
    Stop out = t.expect_stop();
    EXPECT_EQ(out.where.line, 7);
    EXPECT_EQ(out.where.proc, "");
    EXPECT_EQ(t.getvar("y"), "[ERROR]can't read \"y\": no such variable[/ERROR]");
    // Step out at level 1 behaves like step over.
    t.signal(STEP_OUT);
    EXPECT_EQ(t.expect_stop().where.line, 8);
    t.run_to_end();
    EXPECT_EQ(t.output(), "end 1 2 3\n");
}

// A stop disarms the step level: once a breakpoint inside the call has
// interrupted the step over, running does not stop again at the level the
// step over aimed at.
TEST(DebugStepping, AStopDisarmsTheStepLevel)
{
    Session s;
    std::string m = s.file("m.tcl", STEP_SCRIPT);
    s.start(m, {m}, {{m, 6}, {m, 3}});
    EXPECT_EQ(s.expect_stop().where.line, 6);
    s.signal(STEP_OVER);
    Stop inside = s.expect_stop();
    EXPECT_EQ(inside.where.line, 3);
    EXPECT_EQ(inside.where.proc, "::p");
    s.run_to_end();
    EXPECT_EQ(s.output(), "end 1 2 3\n");
}

// The step level is reached at that level or any shallower one: step over at
// a procedure's return and step out from a loop body stop in the caller
// instead of running away (or stopping in some other procedure at that depth).
TEST(DebugStepping, StepsNeverRunAway)
{
    const std::string script = lines({
        "proc inner {} {",                    // 1
        "    foreach i {1 2} {",              // 2
        "        set k $i",                   // 3
        "    }",                              // 4
        "    return done",                    // 5
        "}",                                  // 6
        "proc other {} { set z 1; set z 2 }", // 7
        "proc outer {} {",                    // 8
        "    set r [inner]",                  // 9
        "    return $r",                      // 10
        "}",                                  // 11
        "set v [outer]",                      // 12
        "other",                              // 13
        "puts $v",                            // 14
    });
    struct Case {
        const char *name;
        int breakpoint;
        int32_t step;
        int line; // where the step stops
        const char *proc;
    };
    const Case cases[] = {
        {"step over at a return", 5, STEP_OVER, 9, "::outer"},
        {"step over at the outer return", 10, STEP_OVER, 12, ""},
        {"step out of a loop body", 3, STEP_OUT, 5, "::inner"},
        {"step out at a return", 5, STEP_OUT, 9, "::outer"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        std::string m = s.file("m.tcl", script);
        s.start(m, {m}, {{m, c.breakpoint}});
        EXPECT_EQ(s.expect_stop().where.line, c.breakpoint);
        s.command(TOGGLE_BREAKPOINT, "{" + m + "} " + std::to_string(c.breakpoint));
        s.signal(c.step);
        Stop stop = s.expect_stop();
        EXPECT_EQ(stop.where.line, c.line);
        EXPECT_EQ(stop.where.proc, c.proc);
        s.run_to_end();
        EXPECT_EQ(s.output(), "done\n");
    }
}

// Ensembles, aliases and imports that Tcl dispatches again are one command:
// one stop, one step, and a step over lands on the next command the script
// wrote. Two commands on one line and a command substitution still stop twice.
TEST(DebugStepping, RedispatchedCommandsAreOneCommand)
{
    Session s;
    std::string m =
        s.file("m.tcl",
               lines({
                   "namespace eval ns { proc hello {} { return hi }; namespace export hello }", // 1
                   "namespace import ns::hello",                                                // 2
                   "interp alias {} greet {} ns::hello",                                        // 3
                   "set d [dict create k v]",                                                   // 4
                   "dict get $d k",                                                             // 5
                   "string length abc",                                                         // 6
                   "greet",                                                                     // 7
                   "hello",                                                                     // 8
                   "set n [string length [dict get $d k]]; set e 1",                            // 9
                   "puts $n$e", // 10
               }));
    s.start(m, {m}, {{m, 5}, {m, 6}, {m, 9}});
    Stop stop = s.expect_stop();
    EXPECT_EQ(stop.where.line, 5);
    EXPECT_EQ(stop.where.cmd, "dict get $d k");
    s.signal(RUN);
    stop = s.expect_stop();
    EXPECT_EQ(stop.where.line, 6);
    EXPECT_EQ(stop.where.cmd, "string length abc");
    std::vector<std::pair<int, std::string>> seen;
    for (int i = 0; i < 5; ++i) {
        s.signal(STEP_INTO);
        stop = s.expect_stop();
        seen.push_back({stop.where.line, stop.where.cmd});
    }
    EXPECT_EQ(seen, (std::vector<std::pair<int, std::string>>{{7, "greet"},
                                                              {1, "return hi "},
                                                              {8, "hello"},
                                                              {1, "return hi "},
                                                              {9, "dict get $d k"}}));
    // Line 9: dict get, string length, set n, set e: four commands, one stop each.
    std::vector<std::string> cmds;
    for (int i = 0; i < 3; ++i) {
        s.signal(STEP_OVER);
        stop = s.expect_stop();
        EXPECT_EQ(stop.where.line, 9);
        cmds.push_back(stop.where.cmd);
    }
    EXPECT_EQ(cmds, (std::vector<std::string>{"string length [dict get $d k]",
                                              "set n [string length [dict get $d k]]", "set e 1"}));
    s.signal(STEP_OVER);
    EXPECT_EQ(s.expect_stop().where.line, 10);
    s.run_to_end();
    EXPECT_EQ(s.output(), "11\n");
}

// The trace leaves argument values as they are: a list passed to a traced
// command keeps no string form, and Tcl's expr-52.1 case holds.
TEST(DebugTrace, ArgumentsKeepTheirInternalForm)
{
    Session s;
    std::string m = s.file(
        "m.tcl",
        lines({
            "set l {}",
            "for {set i 0} {$i < 5} {incr i} { lappend l $i }",
            "llength $l",
            "puts [string match *no*string* [::tcl::unsupported::representation $l]]",
            "set a {}",
            "set b [lrepeat 3 x]",
            "puts [expr {[llength $b] == 3 && [string match {*no string*} [::tcl::unsupported::representation $b]]}]",
            // Tcl's expr-52.1: comparing with "" makes no string of the list.
            "set a [list a b c d e f g h i j k l m n o p q r s t u v w x y z]",
            "puts [list [expr {$a eq \"\"}] [expr {$a < \"\"}] [expr {$a > \"\"}] "
            "[string match {*no string representation*} [::tcl::unsupported::representation $a]]]",
        }));
    s.start(m, {m});
    s.expect_end();
    EXPECT_EQ(s.output(), "1\n1\n0 0 1 1\n");
}

TEST(DebugStepping, StepOutStopsAtTheLevelInAFileOutsideTheProject)
{
    Session s;
    std::string m = s.file("m.tcl", lines({"set a 1", "set b 2"}));
    std::string main = s.file("main.tcl", "source {" + m + "}\nset after 1\n");
    s.start(main, {m}, {{m, 1}});
    EXPECT_EQ(s.expect_stop().where.file, m);
    s.signal(STEP_OUT);
    Stop out = s.expect_stop();
    EXPECT_EQ(out.where.file, main);
    EXPECT_EQ(out.where.line, 2);
    s.run_to_end();
}

TEST(DebugStepping, StepIntoStopsOnlyInProjectSources)
{
    Session s;
    std::string helper = s.file("helper.tcl", lines({"proc h {} {", "    set q 1", "}"}));
    std::string m = s.file(
        "m.tcl",
        lines({"source [file join [file dirname [info script]] helper.tcl]", "h", "set a 1"}));
    s.start(m, {m}, {{m, 2}});
    EXPECT_EQ(s.expect_stop().where.line, 2);
    s.signal(STEP_INTO);
    Stop next = s.expect_stop();
    EXPECT_EQ(next.where.file, m);
    EXPECT_EQ(next.where.line, 3);
    s.run_to_end();
}

TEST(DebugRunToCursor, PassesBreakpointsAndStopsOnceAtTheTarget)
{
    Session s;
    std::string m = s.file("m.tcl", lines({"set a 1", "set b 2", "set c 3", "set d 4", "set e 5"}));
    s.start(m, {m}, {{m, 1}, {m, 2}, {m, 4}});
    s.expect_stop();
    EXPECT_EQ(s.command(RUN_TO_CURSOR, "{" + m + "} 4"), COMPLETE);
    Stop target = s.expect_stop();
    EXPECT_EQ(target.where.line, 4);
    EXPECT_EQ(s.getvar("c"), "[INFO]3[/INFO]");
    // The breakpoint on the target line gave no second stop.
    s.run_to_end();
}

TEST(DebugRunToCursor, ATargetNeverReachedKeepsBreakpointsSuspended)
{
    Session s;
    std::string m = s.file("m.tcl", lines({"set a 1", "set b 2", "set c 3"}));
    s.start(m, {m}, {{m, 1}, {m, 2}, {m, 3}});
    s.expect_stop();
    EXPECT_EQ(s.command(RUN_TO_CURSOR, "{" + m + "} 99"), COMPLETE);
    s.expect_end();
}

TEST(DebugRunToCursor, APauseLeavesTheTargetPendingAndANewTargetReplacesIt)
{
    Session s;
    std::string flag = s.dir() + "/go", ready = s.dir() + "/ready";
    std::string m = s.file(
        "m.tcl",
        lines({
            "set a 1",  // 1
            "set go 0", // 2
            // The loop itself signals that it runs, so the pause lands on line 3.
            "while 1 { close [open $ready w]; after 5; set go [file exists $flag]; if $go break }",
            "set b 2", // 4
            "set c 3", // 5
            "set d 4", // 6
        }));
    std::string script = s.file("main.tcl", "set flag {" + flag + "}\nset ready {" + ready +
                                                "}\nsource {" + m + "}\n");
    s.start(script, {m}, {{m, 1}, {m, 4}});
    s.expect_stop();
    EXPECT_EQ(s.command(RUN_TO_CURSOR, "{" + m + "} 99"), COMPLETE);
    ASSERT_TRUE(wait_for_file(ready));
    s.signal(BREAK);
    Stop pause = s.expect_stop();
    EXPECT_EQ(pause.where.file, m) << pause.report.where;
    EXPECT_EQ(pause.where.line, 3);
    std::ofstream(flag) << "";
    // Still pending: the breakpoint on line 4 does not stop; the new target does.
    EXPECT_EQ(s.command(RUN_TO_CURSOR, "{" + m + "} 6"), COMPLETE);
    Stop target = s.expect_stop();
    EXPECT_EQ(target.where.line, 6);
    EXPECT_EQ(s.getvar("c"), "[INFO]3[/INFO]");
    s.run_to_end();
    std::remove(flag.c_str());
    std::remove(ready.c_str());
}

// Run to cursor after a step out that a breakpoint interrupted: the step
// level is disarmed, so the target is what stops, in the project or not.
TEST(DebugRunToCursor, TargetAfterAnInterruptedStepOut)
{
    struct Case {
        bool target_in_project;
        int line;
    };
    for (const Case &c : {Case{false, 2}, Case{true, 8}}) {
        SCOPED_TRACE(c.target_in_project ? "target in the project" : "target outside it");
        Session s;
        std::string helper = s.file("helper.tcl", lines({"set h 1", "set h 2"}));
        std::string m = s.file("m.tcl", lines({
                                            "proc p {} {", // 1
                                            "    set x 1", // 2
                                            "    set y 2", // 3
                                            "}",           // 4
                                            "p",           // 5
                                        }) + "source {" +
                                            helper + "}\n" +                // 6
                                            lines({"set z 1", "set w 2"})); // 7, 8
        s.start(m, {m}, {{m, 2}, {m, 3}, {m, 7}});
        EXPECT_EQ(s.expect_stop().where.line, 2);
        s.signal(STEP_OUT);
        EXPECT_EQ(s.expect_stop().where.line, 3);
        std::string target = c.target_in_project ? "{" + m + "} 8" : "{" + helper + "} 2";
        EXPECT_EQ(s.command(RUN_TO_CURSOR, target), COMPLETE);
        Stop stop = s.expect_stop();
        EXPECT_EQ(stop.where.file, c.target_in_project ? m : helper);
        EXPECT_EQ(stop.where.line, c.line);
        if (!c.target_in_project) {
            s.signal(RUN); // the target was reached: breakpoints count again
            EXPECT_EQ(s.expect_stop().where.line, 7);
        }
        s.run_to_end();
    }
}

TEST(DebugPause, StopsInALongLoopOfAFileOutsideTheProject)
{
    Session s;
    std::string flag = s.dir() + "/go", ready = s.dir() + "/ready";
    // Every command of the loop is in its body, so every one has a source frame.
    std::string loop =
        s.file("loop.tcl", lines({"set n 0", "while 1 {", "    close [open $ready w]", "    incr n",
                                  "    set go [file exists $flag]", "    if $go break", "}"}));
    std::string m = s.file("m.tcl", "set flag {" + flag + "}\nset ready {" + ready + "}\nsource {" +
                                        loop + "}\nset z 1\n");
    s.start(m, {m});
    ASSERT_TRUE(wait_for_file(ready));
    s.signal(BREAK);
    Stop pause = s.expect_stop();
    EXPECT_EQ(pause.where.file, loop) << pause.report.where;
    EXPECT_GE(pause.where.line, 3);
    EXPECT_LE(pause.where.line, 6);
    EXPECT_EQ(s.getvar("flag"), "[INFO]" + flag + "[/INFO]");
    // A pause received while stopped is ignored.
    s.signal(BREAK);
    std::ofstream(flag) << "";
    s.run_to_end();
    std::remove(flag.c_str());
    std::remove(ready.c_str());
}

// A pause sent in the same write as the command that resumes the script
// stops at the next command, every time: the shell looks at what already
// came on the link before it runs on.
TEST(DebugPause, APauseInTheSameBurstAsRunStopsAtTheNextCommand)
{
    Session s;
    std::string m =
        s.file("m.tcl", lines({"set a 1", "set a 2", "set a 3", "set a 4", "set a 5", "set a 6"}));
    s.start(m, {m}, {{m, 1}});
    EXPECT_EQ(s.expect_stop().where.line, 1);
    for (int line = 2; line <= 6; ++line) {
        SCOPED_TRACE("pause number " + std::to_string(line - 1));
        Header burst[2] = {{RUN, 0, 0}, {BREAK, 0, 0}};
        ASSERT_TRUE(s.peer().send_raw(burst, sizeof burst));
        EXPECT_EQ(s.expect_stop().where.line, line);
    }
    s.run_to_end();
}

TEST(DebugCommands, BadListPayloadsStillComplete)
{
    Session s;
    std::string m = s.file("m.tcl", lines({"set a 1", "set b 2", "set c 3"}));
    s.start(m, {m}, {{m, 1}, {m, 3}});
    s.expect_stop();
    for (const char *payload : {"{unbalanced", "onlyone", ""})
        EXPECT_EQ(s.command(TOGGLE_BREAKPOINT, payload), COMPLETE) << payload;
    EXPECT_EQ(s.command(REMOVE_WATCH_VARIABLE, "nosuchwatch"), COMPLETE);
    // Unknown kinds are ignored while stopped.
    s.signal(99);
    // A run to cursor whose payload does not parse sets no target but still
    // resumes; breakpoints keep stopping.
    EXPECT_EQ(s.command(RUN_TO_CURSOR, "{bad"), COMPLETE);
    EXPECT_EQ(s.expect_stop().where.line, 3);
    s.run_to_end();
}

TEST(DebugFlags, DebugFlagTwoNeverStops)
{
    Session s;
    std::string m = s.file("m.tcl", lines({"set a 1", "puts ran"}));
    s.start(m, {m}, {{m, 1}, {m, 2}}, {}, "2");
    s.expect_end();
    EXPECT_EQ(s.output(), "ran\n");
}

TEST(DebugErrors, ErrorReportCarriesTheFailingCommandsFrame)
{
    Session s;
    std::string m = s.file("m.tcl", lines({"set a 1", "proc f {} {", "    error boom", "}", "f"}));
    s.start(m, {m});
    ErrorReport report = s.expect_error_report();
    EXPECT_EQ(report.where, "type source line 3 file " + m + " cmd {error boom} proc ::f level 0");
    EXPECT_EQ(report.error_code, "NONE");
}

// No position without the trace, or when the file is not a project source.
TEST(DebugErrors, NoWhereOutsideTheProjectOrWithoutTheTrace)
{
    struct Case {
        bool listed;
        const char *debug_flag;
    };
    for (const Case &c : {Case{false, "1"}, Case{true, "0"}, Case{true, "2"}}) {
        SCOPED_TRACE(std::string(c.listed ? "listed" : "not listed") + ", debug " + c.debug_flag);
        Session s;
        std::string m = s.file("m.tcl", lines({"set a 1", "error boom"}));
        s.start(m, c.listed ? std::vector<std::string>{m} : std::vector<std::string>{}, {}, {},
                c.debug_flag);
        EXPECT_EQ(s.expect_error_report().where, "");
    }
}

// The project file's lists as the debugger sees them: empty pieces skipped,
// both separators in BREAKPOINTS, an odd last piece ignored, two WATCHVARIABLE
// elements (a name in both reported twice), a lower-case element ignored.
TEST(DebugProjectFile, ListsReachTheDebugger)
{
    Session s;
    std::string other = s.file("other.tcl", lines({"set o 1"}));
    std::string m = s.file("m.tcl", "source {" + other + "}\nset a 1\nset b 2\nset c 3\n");
    std::string project = s.file("project.xml", "<?xml version=\"1.0\"?>\n<project>\n"
                                                "  <sources value=\"" +
                                                    other +
                                                    "\"/>\n"
                                                    "  <SOURCES value=\";" +
                                                    m +
                                                    ";;\"/>\n"
                                                    "  <BREAKPOINTS value=\"" +
                                                    m + ",2;" + m + ";4," + other + ",1," + m +
                                                    "\"/>\n"
                                                    "  <WATCHVARIABLE value=\"a;b\"/>\n"
                                                    "  <WATCHVARIABLE value=\"a\"/>\n"
                                                    "</project>\n");
    s.start_with_project(m, project);
    Stop first = s.expect_stop();
    EXPECT_EQ(first.where.file, m);
    EXPECT_EQ(first.where.line, 2);
    EXPECT_EQ(first.report.watch, " {{a} {1} {can't read \"a\": no such variable} {}}"
                                  " {{b} {1} {can't read \"b\": no such variable} {}}"
                                  " {{a} {1} {can't read \"a\": no such variable} {}}");
    EXPECT_EQ(s.getvar("o"), "[INFO]1[/INFO]");
    s.signal(RUN);
    Stop second = s.expect_stop();
    EXPECT_EQ(second.where.line, 4);
    EXPECT_EQ(second.report.watch, " {{a} {0} {1} {}} {{b} {0} {2} {}} {{a} {0} {1} {}}");
    s.run_to_end();
}

// An error in an event callback: the callback's commands have no source
// frame, so the report carries the last project command that ran.
TEST(DebugErrors, BackgroundErrorCarriesTheLastProjectPosition)
{
    Session s;
    std::string m = s.file("m.tcl", lines({"after 10 {error late}", "vwait forever"}));
    s.start(m, {m});
    ErrorReport report = s.expect_error_report();
    EXPECT_EQ(report.where, "type source line 2 file " + m + " cmd {vwait forever} level 0");
    EXPECT_NE(report.error_info.find("late"), std::string::npos) << report.error_info;
}

// An error in an event handler is reported at the command that failed, not
// at the vwait that ran the handler.
TEST(DebugBackgroundErrors, ReportedAtTheFailingCommand)
{
    Session s;
    std::string m = s.file("m.tcl", lines({
                                        "proc tick {} {", // 1
                                        "    set a 1",    // 2
                                        "    error boom", // 3
                                        "}",              // 4
                                        "after 10 tick",  // 5
                                        "vwait forever",  // 6
                                    }));
    s.start(m, {m});
    ErrorReport report = s.expect_error_report();
    FramePosition where;
    ASSERT_TRUE(decode_frame(report.where, where)) << report.where;
    EXPECT_EQ(where.line, 3);
    EXPECT_EQ(where.proc, "::tick");
    EXPECT_EQ(report.error_info.substr(0, 4), "boom");
}

// The report carries the handler's own error: message, -errorinfo and
// -errorcode from its arguments, not from whatever last set the globals; a
// code other than an error gives Tcl's own message.
TEST(DebugBackgroundErrors, TheHandlersOwnError)
{
    struct Case {
        const char *script;
        const char *info_start;
        const char *code;
    };
    const Case cases[] = {
        {"after 0 {error real-problem {} {MY CODE}}\nafter 0 {catch {error unrelated {} OTHER}}\n",
         "real-problem", "MY CODE"},
        {"after 0 break\n", "invoked \"break\" outside of a loop", "NONE"},
        {"after 0 continue\n", "invoked \"continue\" outside of a loop", "NONE"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        Session s;
        std::string m = s.file("m.tcl", std::string(c.script) + "vwait forever\n");
        s.start(m, {m}, {}, {}, "0");
        ErrorReport report = s.expect_error_report();
        EXPECT_EQ(report.error_info.substr(0, std::strlen(c.info_start)), c.info_start)
            << report.error_info;
        EXPECT_EQ(report.error_code, c.code);
    }
}

// A script that handles its own background errors keeps doing so: its
// bgerror runs at global level with errorInfo and errorCode set, a break
// from it drops the errors still queued, and only an error it cannot handle
// (it fails) is reported, with the failure appended and the original position.
// The scripts end from an idle callback queued after the errors' handling: a
// slow machine may fire a timer of "after 20" in the same pass as the
// "after 0" ones, before Tcl's idle handling of background errors runs.
TEST(DebugBackgroundErrors, TheScriptsOwnBgerror)
{
    {
        Session s;
        std::string m = s.file(
            "m.tcl", lines({
                         "proc bgerror {m} { puts \"handled $m [info level] $::errorCode\" }",
                         "after 0 {error e1 {} CODE1}",
                         "after 0 {error e2}",
                         "after 20 {after idle {set ::done 1}}",
                         "vwait ::done",
                         "puts end",
                     }));
        s.start(m, {m});
        s.expect_end();
        EXPECT_EQ(s.output(), "handled e1 1 CODE1\nhandled e2 1 NONE\nend\n");
    }
    {
        Session s;
        std::string m =
            s.file("m.tcl", lines({
                                "proc bgerror {m} { puts \"got $m\"; return -code break }",
                                "after 0 {error one}",
                                "after 0 {error two}",
                                "after 20 {after idle {set ::done 1}}",
                                "vwait ::done",
                                "puts end",
                            }));
        s.start(m, {m});
        s.expect_end();
        EXPECT_EQ(s.output(), "got one\nend\n");
    }
    {
        Session s;
        std::string m = s.file("m.tcl", lines({
                                            "proc bgerror {m} {",          // 1
                                            "    set x 1",                 // 2
                                            "    error \"handler broke\"", // 3
                                            "}",                           // 4
                                            "proc tick {} {",              // 5
                                            "    error original",          // 6
                                            "}",                           // 7
                                            "after 0 tick",                // 8
                                            "vwait forever",               // 9
                                        }));
        s.start(m, {m});
        ErrorReport report = s.expect_error_report();
        FramePosition where;
        ASSERT_TRUE(decode_frame(report.where, where)) << report.where;
        EXPECT_EQ(where.line, 6);
        EXPECT_EQ(report.error_info.substr(0, 8), "original") << report.error_info;
        EXPECT_NE(report.error_info.find("handler broke"), std::string::npos) << report.error_info;
    }
    {
        // A handler set with interp bgerror keeps working.
        Session s;
        std::string m =
            s.file("m.tcl",
                   lines({
                       "interp bgerror {} [list apply {{m o} { puts \"mine: $m\"; set ::done 1 }}]",
                       "after 0 {error e1}",
                       "vwait ::done",
                   }));
        s.start(m, {m});
        s.expect_end();
        EXPECT_EQ(s.output(), "mine: e1\n");
    }
}

// The IDE going away while the script is stopped ends the shell; it never
// waits for ever on a closed link.
TEST(DebugLink, IdeClosingWhileStoppedEndsTheShell)
{
    Session s;
    std::string m = s.file("m.tcl", lines({"set a 1", "set b 2"}));
    s.start(m, {m}, {{m, 2}});
    s.expect_stop();
    s.peer().close_link();
    EXPECT_EQ(s.peer().wait_exit(TIMEOUT_MS), 255);
}
