// The fast debug path against the full trace: the same script, breakpoints
// and IDE actions run twice through the real lumocon, once on each path
// (LUMO_DEBUG_FULL_TRACE=1 asks for the full trace), and the stop reports'
// positions (the whole `info frame` list of each stop) and the output must
// be equal. Scripted cases cover the constructs the fast path wraps, steps
// and falls back on; random step sequences from random breakpoints follow.
#include "peer.h"
#include "tcl_words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{

using namespace lumo_ide;

constexpr int TIMEOUT_MS = 60000;

struct Script {
    std::string name, text;
};

// One IDE action after a stop: c(ontinue), i(nto), o(ver), u (out),
// f (finish: capture the return value, then out), t (toggle the breakpoint
// at toggle_line of the first file, then continue).
struct Run {
    std::vector<std::string> stops; // "<where>" of each stop
    std::string output;
    int status = -1;
};

class Workspace
{
public:
    Workspace()
    {
        char pattern[] = "/tmp/lumo-fast-XXXXXX";
        dir_ = mkdtemp(pattern) ? pattern : "/tmp";
    }
    ~Workspace()
    {
        for (const std::string &f : files_)
            std::remove(f.c_str());
        std::remove(dir_.c_str());
    }
    std::string add(const Script &s)
    {
        std::string path = dir_ + "/" + s.name;
        std::ofstream(path, std::ios::binary) << s.text;
        files_.push_back(path);
        return path;
    }
    void keep(const std::string &path) { files_.push_back(path); }

private:
    std::string dir_;
    std::vector<std::string> files_;
};

// An error report's position, message and error code. Tcl's traceback
// (errorInfo) follows how the code was compiled: on the fast path it is
// tclsh's own, under the full trace it names the commands that trace kept
// from being inlined.
std::string report_essentials(const std::string &readable)
{
    std::string kept;
    size_t at = 0;
    bool message_next = false;
    while (at < readable.size()) {
        size_t end = readable.find('\n', at);
        if (end == std::string::npos) end = readable.size();
        std::string line = readable.substr(at, end - at);
        if (message_next || line.rfind("position:", 0) == 0 || line.rfind("error code:", 0) == 0)
            kept += line + "\n";
        message_next = line == "error message:";
        at = end + 1;
    }
    return kept;
}

// Breakpoint options (BREAKPOINT_OPTIONS payloads): those of the project
// file, and the one action k sends at a stop (then continues).
struct Options {
    std::string initial, change;
};

// Starts lumocon on path with the project file, debugging on the full trace
// or the fast path, and accepts its connection; false when that fails.
bool start_shell(Peer &peer, const std::string &path, const std::string &project, bool full)
{
    if (!peer.listen()) return false;
    StartOptions options;
    options.capture_output = true;
    options.null_stdin = true;
    options.env.push_back(std::string("LUMO_DEBUG_FULL_TRACE=") + (full ? "1" : "0"));
    return peer.start(shell_path(), {path, std::to_string(peer.port()), "1", "0", project},
                      options) &&
           peer.accept(TIMEOUT_MS);
}

// Runs the main script (paths[0]) with the breakpoints and the actions.
Run run_once(bool full, const std::vector<std::string> &paths,
             const std::vector<Breakpoint> &breakpoints, const std::string &actions,
             const Breakpoint &toggle, const std::string &catches,
             const Options *breakpoint_options = nullptr)
{
    Run run;
    std::string project =
        write_project_file(paths, breakpoints, {}, catches,
                           breakpoint_options ? &breakpoint_options->initial : nullptr);
    Peer peer;
    EXPECT_TRUE(start_shell(peer, paths[0], project, full)) << peer.error();
    size_t next = 0;
    for (int guard = 0; guard < 400; ++guard) {
        Header h;
        if (peer.read_header(h, TIMEOUT_MS) != Io::ok) break;
        if (h.kind == lumo::link::ERROR_MESSAGE) {
            std::string readable;
            serve_error_report(peer, readable);
            run.stops.push_back("error: " + report_essentials(readable));
            break;
        }
        if (h.kind == lumo::link::LOG_MESSAGE) {
            std::string text;
            if (peer.receive_message(text, TIMEOUT_MS) != Io::ok) break;
            run.stops.push_back("log: " + text);
            continue;
        }
        if (h.kind != lumo::link::STEP_INTO) break;
        std::string text;
        if (peer.receive_message(text, TIMEOUT_MS) != Io::ok) break;
        StopReport report;
        decode_stop_report(text, report);
        std::string stop = report.where;
        if (!report.stop.empty()) stop += "\n  why: " + report.stop;
        if (!report.hit.empty()) stop += "\n  hit: " + report.hit;
        if (!report.returned.empty()) stop += "\n  returned: " + report.returned;
        run.stops.push_back(stop);
        char action = next < actions.size() ? actions[next++] : 'c';
        int32_t kind = lumo::link::RUN;
        switch (action) {
        case 'i':
            kind = lumo::link::STEP_INTO;
            break;
        case 'o':
            kind = lumo::link::STEP_OVER;
            break;
        case 'f':
            peer.send_signal(lumo::link::CAPTURE_RETURN);
            kind = lumo::link::STEP_OUT;
            break;
        case 'u':
            kind = lumo::link::STEP_OUT;
            break;
        case 'k': {
            std::string reply;
            peer.send_signal(lumo::link::BREAKPOINT_OPTIONS);
            peer.send_message(breakpoint_options ? breakpoint_options->change : "", TIMEOUT_MS);
            peer.receive_message(reply, TIMEOUT_MS);
            run.stops.push_back("options: " + reply);
            break;
        }
        case 't': {
            peer.send_signal(lumo::link::TOGGLE_BREAKPOINT);
            peer.send_message(toggle.file + " " + std::to_string(toggle.line), TIMEOUT_MS);
            std::string reply;
            peer.receive_message(reply, TIMEOUT_MS);
            break;
        }
        default:
            break;
        }
        peer.send_signal(kind);
    }
    peer.wait_closed(TIMEOUT_MS);
    run.status = peer.wait_exit(TIMEOUT_MS);
    run.output = peer.stdout_text();
    std::remove(project.c_str());
    return run;
}

std::string joined(const std::vector<std::string> &stops)
{
    std::string text;
    for (const std::string &s : stops)
        text += s + "\n";
    return text;
}

// Both paths, compared; returns the number of stops.
size_t compare(const std::vector<Script> &scripts, const std::vector<std::pair<int, int>> &bps,
               const std::string &actions, std::pair<int, int> toggle = {0, 0},
               const std::string &catches = "")
{
    Workspace w;
    std::vector<std::string> paths;
    for (const Script &s : scripts)
        paths.push_back(w.add(s));
    std::vector<Breakpoint> breakpoints;
    for (auto [file, line] : bps)
        breakpoints.push_back({paths[static_cast<size_t>(file)], line});
    Breakpoint t{paths[static_cast<size_t>(toggle.first)], toggle.second};
    Run full = run_once(true, paths, breakpoints, actions, t, catches);
    Run fast = run_once(false, paths, breakpoints, actions, t, catches);
    EXPECT_EQ(joined(fast.stops), joined(full.stops)) << "actions " << actions;
    EXPECT_EQ(fast.output, full.output);
    EXPECT_EQ(fast.status, full.status);
    return full.stops.size();
}

// ---------------------------------------------------------------- scripts

const Script LOOPS = {"loops.tcl", R"(proc leaf {x} {
    set y [expr {$x * 2}]
    return $y
}
proc mid {n} {
    set total 0
    for {set i 0} {$i < $n} {incr i} {
        set v [leaf $i]
        incr total $v
        if {$v > 2} {
            incr total
        }
    }
    foreach w {a b} { append s $w }
    return $total
}
set r [mid 3]
puts "r=$r [leaf 5]"
set k 0
while {$k < 3} { incr k [mid 1] ; incr k }
puts done
)"};

const Script CONSTRUCTS = {"constructs.tcl", R"(namespace eval ns {
    proc inner {a} {
        return [string toupper $a]
    }
}
proc body {x} {
    switch -- $x {
        a { set r [ns::inner $x] }
        default {
            set r none
        }
    }
    try {
        set q [expr {1 / 0}]
    } on error {m} {
        set q err
    }
    set l [lmap e {1 2} { expr {$e + 1} }]
    dict for {k v} {a 1} { set last $k }
    catch { error oops }
    return "$r $q $l"
}
puts [body a]
puts [body b]
set lst [list 1 2]
puts [ns::inner {*}$lst]
)"};

const Script DEFERRED = {"deferred.tcl", R"(proc cb {v} {
    set ::done $v
}
after 10 {
    cb 1
}
set f [apply {{x} {
    return [expr {$x + 1}]
}} 4]
oo::class create C {
    method m {} {
        return meth
    }
}
set o [C new]
puts "$f [$o m]"
vwait ::done
puts end
)"};

const Script TOP = {"top.tcl", R"(set a 1
proc p {} { return 2 }
set b [p]
for {set i 0} {$i < 2} {incr i} {
    set a [expr {$a + $b}]
}
source [file join [file dirname [info script]] lib.tcl]
puts [libfn $a]
)"};

const Script LIB = {"lib.tcl", R"(proc libfn {x} {
    set y [string repeat - $x]
    return [string length $y]
}
set libloaded 1
)"};

const Script RECURSE = {"recurse.tcl", R"(proc fib {n} {
    if {$n < 2} {
        return $n
    }
    return [expr {[fib [expr {$n - 1}]] + [fib [expr {$n - 2}]]}]
}
proc run {} {
    set t [fib 4]
    return $t
}
puts [run]
)"};

// A coroutine suspended while the top level stops.
const Script SUSPENDED = {"suspended.tcl", R"(proc gen {} {
    yield 1
    set x 2
    yield $x
}
coroutine g gen
set a 1
set b [g]
puts "$a $b"
)"};

const Script EXPRCALLS = {"exprcalls.tcl", R"(proc leaf {x} {
    set y [expr {$x * 2}]
    return $y
}
proc outer {a} {
    set s [expr {[leaf $a] + [leaf [expr {$a + 1}]]}]
    if {[leaf $a] > 0} { incr s }
    return $s
}
puts [outer 2]
puts [expr {[outer 1] + 1}]
)"};

// Conditions and loops whose expressions call procedures: the full trace
// runs an expression through Tcl's expression compiler, which keeps no file
// for the commands in it.
const Script CONDITIONS = {"conditions.tcl", R"(proc next_one {} {
    incr ::n
    return [expr {$::n < 3}]
}
proc loop {} {
    set ::n 0
    while {[next_one]} {
        set x [expr {$::n > 1 &&
            [next_one] > 0}]
    }
    for {set i 0} {[next_one] && $i < 2} {incr i} { set y $i }
    if {$::n > 100} {
        set z 1
    } elseif {[next_one] >= 0} {
        set z 2
    }
    return $z
}
puts [loop]
)"};

// Errors that end the script, where the report names the failing command:
// in an inlined `if` body, in a called procedure's `return -code error`.
const Script FAILS_INLINE = {"fails_inline.tcl", R"(proc check {value} {
    if {$value > 2} {
        set x [expr {$value / 0}]
    }
    return $value
}
foreach v {1 2 3} {
    check $v
}
)"};

const Script FAILS_RETURN = {"fails_return.tcl", R"(proc check {value} {
    if {$value > 2} {
        return -code error -errorcode {LUMO TOOBIG 3} "value $value is too big"
    }
    return $value
}
puts checking
foreach v {1 2 3} {
    check $v
}
puts "never here"
)"};

// Procedures reached through coroutines, aliases, event callbacks given as
// lists and dict map bodies: each keeps the fast path (the procedure is
// wrapped); a child interpreter is traced by neither path. One event source
// at a time, so that the order of events does not depend on timing.
const Script EVENTS = {"events.tcl", R"(proc gen {n} {
    yield [info coroutine]
    for {set i 0} {$i < $n} {incr i} {
        yield $i
    }
    return done
}
proc handler {v} {
    lappend ::seen $v
    if {[llength $::seen] == 2} { set ::done 1 }
}
coroutine g gen 2
set values [list [g] [g] [g]]
interp alias {} h {} handler
h alias
after 5 [list handler later]
set d [dict map {k v} {a 1 b 2} {
    set v [expr {$v * 10}]
}]
if {![info exists ::done]} { vwait ::done }
lassign [chan pipe] r w
fconfigure $r -blocking 0
fileevent $r readable [list apply {{r} { gets $r line; set ::got $line }} $r]
puts $w ready
flush $w
if {![info exists ::got]} { vwait ::got }
interp create child
child eval {proc inner {} { return [expr {6 * 7}] }}
puts "$values $d $::seen $::got [child eval inner]"
)"};

// Errors that something catches, for an "uncaught" error stop: none stops.
// caller's breakpoint on line 9 puts its frame under the trace while the
// callee fails.
const Script CAUGHT = {"caught.tcl", R"(proc inner {} {
    error "inner failed"
}
proc same {} {
    catch { expr {1 / 0} } m
    return $m
}
proc caller {} {
    set r none
    if {[catch {inner} m]} { set r caught:$m }
    return $r
}
proc tried {} {
    try {
        throw {LUMO BAD} "bad code"
    } on error {m} {
        return "on error: $m"
    }
}
proc trapped {} {
    try {
        throw {LUMO BAD 7} "trapped"
    } trap {LUMO BAD} {m} {
        return "trap: $m"
    }
}
proc finally_only {} {
    try {
        error "through finally"
    } finally {
        set ::cleaned 1
    }
}
proc untrapped {} {
    try {
        throw {LUMO OTHER} "not trapped"
    } trap {LUMO BAD} {m} {
        return no
    }
}
proc returns_error {} {
    return -code error -errorcode {LUMO RET} returned
}
puts "[same] [caller] [tried] [trapped]"
catch {finally_only} m
puts "top: $m $::cleaned"
catch {untrapped} m
puts "top: $m"
if {[catch {expr {[inner] + 1}} m]} { puts "expr: $m" }
puts [list [catch {returns_error} m] $m]
puts [catch {set x [string repeat x -1] ; error [list in $x]} m]
)"};

// Errors that nothing catches, each ending the script unless an event
// handler raised it: the last line picks the case.
Script uncaught_script(const std::string &name, const std::string &last)
{
    return {name, R"(proc leaf {x} {
    set y [expr {$x / 0}]
    return $y
}
proc mid {x} {
    set z [leaf $x]
    return $z
}
proc finally_only {} {
    try {
        mid 2
    } finally {}
}
proc untrapped {} {
    try {
        throw {LUMO OTHER} "not trapped"
    } trap {LUMO BAD} {m} {
        return no
    }
}
proc check {v} {
    if {$v > 2} {
        return -code error -errorcode {LUMO TOOBIG} "$v is too big"
    }
    return $v
}
proc gen {} {
    yield first
    error "in the coroutine"
}
proc boom {} {
    error "in a callback"
}
catch {mid 1}
puts start
)" + last + "\nputs end\n"};
}

const Script UNCAUGHT_NESTED = uncaught_script("nested.tcl", "mid 3");
const Script UNCAUGHT_FINALLY = uncaught_script("finally.tcl", "finally_only");
const Script UNCAUGHT_TRAP = uncaught_script("trap.tcl", "untrapped");
const Script UNCAUGHT_RETURN = uncaught_script("return.tcl", "check 1\ncheck 5");
const Script UNCAUGHT_CONDITION =
    uncaught_script("condition.tcl", "if {[mid 4] > 0} {\n    puts no\n}");
const Script UNCAUGHT_COROUTINE = uncaught_script("coroutine.tcl", "coroutine g gen\nputs [g]\ng");
// The background error ends the script before the second timer is due,
// however long the stop in the callback takes (a timer due by then would
// run first and let the script go on).
const Script UNCAUGHT_CALLBACK = uncaught_script(
    "callback.tcl", "after 1 boom\nafter 20000 {set ::done 1}\nvwait ::done\nmid 6");
const Script UNCAUGHT_CAUGHT_AT_TOP =
    uncaught_script("top_catch.tcl", "if {[catch {mid 7} m]} { puts \"caught: $m\" }\nmid 8");

// Errors of the shapes a user meets; the last line picks what runs
// (caught_logged catches some, the others are not caught).
Script shapes_script(const std::string &name, const std::string &last)
{
    return {name, R"tcl(proc logged {} {
    error "came logged" "logged elsewhere\n    (somewhere)" {LUMO LOGGED}
}
proc returned_info {} {
    set x 1
    return -code error -errorinfo "made up info" -errorcode {LUMO INFO} "with info"
}
proc evaluated {} {
    set script {set a 1; error "in an evaluated string"}
    eval $script
}
proc built {n} {
    set script [subst {set b $n\nexpr {\$b / 0}}]
    eval $script
}
proc up_body {} {
    uplevel 1 {
        set u 1
        error "in an uplevel body"
    }
}
proc caller_of_up {} {
    up_body
}
namespace eval space {}
proc in_namespace {} {
    namespace eval space {
        set v 1
        error "in a namespace body"
    }
}
proc with_dict {} {
    set d {a 1 b 2}
    dict with d {
        set a [expr {$a + $b}]
        error "in a dict with body"
    }
}
proc thrown {} {
    throw {LUMO THROWN 1} "thrown"
}
proc bad_index {} {
    set l {a b c}
    set e [lindex $l end+x]
    return $e
}
proc missing_file {} {
    set f [open /nonexistent/lumo/file]
    return $f
}
proc two_up {} {
    return -level 2 -code error -errorcode {LUMO TWO} "two levels up"
}
proc calls_two_up {} {
    two_up
    return never
}
proc resumed {} {
    yield
    error "in a resumed coroutine"
}
proc in_coroutine {} {
    coroutine co resumed
    after 1 co
    vwait ::forever
}
proc rethrow_error {} {
    if {[catch {open /nonexistent/lumo/file} m]} {
        set cleaned 1
        error $m $::errorInfo $::errorCode
    }
}
proc rethrow_options {} {
    if {[catch {lindex {a b} bad} m options]} {
        set cleaned 1
        return -options $options $m
    }
}
proc two_returns {v} {
    if {$v < 0} {
        return -code error -errorcode {LUMO NEGATIVE} "negative"
    }
    if {$v > 9} {
        return -code error -errorcode {LUMO BIG} "too big"
    }
    return $v
}
set lambda {{x} {
    if {$x > 1} {
        return -code error -errorcode {LUMO LAMBDA} "lambda failed"
    }
    error "inline in a lambda"
}}
oo::class create Shape {
    method returns {x} {
        set y $x
        return -code error -errorcode {LUMO METHOD} "method failed $x"
    }
    method logs {x} {
        error "method logged" "method info" {LUMO LOGS}
    }
    method fails {x} {
        expr {$x / 0}
    }
}
proc caught_logged {} {
    catch {two_up}
    catch {logged}
    catch {rethrow_options}
    set r [catch {two_returns 10} m]
    return "$r $m"
}
puts start
)tcl" + last + "\nputs end\n"};
}

// Procedures entered on the fast path that return while a step is in
// progress, after a stop in a callee or an error stop.
const Script FINISH = {"finish.tcl", R"(proc inner {x} {
    set y [expr {$x + 1}]
    return $y
}
proc outer {n} {
    set a [inner $n]
    set b [string repeat x $a]
    return [string length $b]
}
puts [outer 3]
puts [outer 4]
)"};

const Script BACKGROUND = {"background.tcl", R"(proc boom {n} {
    set local $n
    error "callback $n failed"
}
proc report {message options} {
    puts "background: $message"
    set ::done 1
}
interp bgerror {} report
foreach n {1 2} {
    after 1 [list boom $n]
    vwait ::done
}
puts end
)"};

// clang-format off
struct Case {
    const char *name;
    std::vector<Script> scripts;
    std::vector<std::pair<int, int>> breakpoints;
    std::string actions;
    std::pair<int, int> toggle{0, 0};
};
const std::vector<Case> CASES = {
    {"a breakpoint on the line that opens a class definition", {DEFERRED}, {{0, 10}}, "oic"},
    {"a breakpoint added to a suspended coroutine with one", {EVENTS}, {{0, 4}}, "iouttcooiiccoo", {0, 6}},
    {"a breakpoint added to a suspended coroutine without one", {SUSPENDED}, {{0, 7}}, "t", {0, 3}},
    {"events, a breakpoint after the event loop, steps around the callbacks", {EVENTS}, {{0, 26}}, "icoiuicioucutc", {0, 7}},
    {"recursion, a breakpoint toggled while stepping out", {RECURSE}, {{0, 2}}, "cicicuouuuooui", {0, 3}},
    {"breakpoint in a loop body, continue", {LOOPS}, {{0, 9}}, "ccccc"},
    {"breakpoint in a leaf, step over out of it", {LOOPS}, {{0, 2}}, "oooooooooooo"},
    {"step into and out", {LOOPS}, {{0, 8}}, "iiiuuoiiouo"},
    {"step out into an inlined caller", {LOOPS}, {{0, 3}}, "uuuuuuu"},
    {"finish a procedure entered on the fast path", {FINISH}, {{0, 2}}, "uufcuufc"},
    {"finish a procedure entered on the fast path, recursion", {RECURSE}, {{0, 3}}, "fufff"},
    {"step from a while at the top level", {LOOPS}, {{0, 20}}, "iiiiiiiiiiiiiiii"},
    {"switch, try, lmap, dict for, catch", {CONSTRUCTS}, {{0, 8}, {0, 14}, {0, 19}}, "oooooccoooo"},
    {"namespace body, {*}", {CONSTRUCTS}, {{0, 3}}, "ouuuu"},
    {"after, apply, TclOO: the full trace", {DEFERRED}, {{0, 5}, {0, 8}, {0, 12}}, "ccccoooo"},
    {"top-level breakpoints and a sourced file", {TOP, LIB}, {{0, 5}, {1, 2}}, "cioooicccc"},
    {"top level of a sourced file", {TOP, LIB}, {{1, 5}}, "oooo"},
    {"recursion", {RECURSE}, {{0, 3}}, "cuouoiooooo"},
    {"breakpoint toggled while stopped", {LOOPS}, {{0, 9}}, "tcccc", {0, 2}},
    {"breakpoint removed while stopped", {LOOPS}, {{0, 2}, {0, 9}}, "tccc", {0, 2}},
    {"breakpoint added in the loop of a running procedure", {LOOPS}, {{0, 2}}, "tcccccc", {0, 9}},
    {"breakpoint added in a running procedure, then steps", {LOOPS}, {{0, 3}}, "toouccccc", {0, 11}},
    {"breakpoint added in a recursion", {RECURSE}, {{0, 8}}, "tccccc", {0, 3}},
    {"steps, continue, steps again", {LOOPS}, {{0, 9}}, "ooocooocuuccc"},
    {"coroutine body, alias, after and fileevent callbacks", {EVENTS}, {{0, 4}, {0, 9}}, "ccccccccc"},
    {"steps in and out of a coroutine", {EVENTS}, {{0, 2}}, "ouuooiiiiuuuuuu"},
    {"steps through callbacks and a dict map body", {EVENTS}, {{0, 10}, {0, 18}}, "oooooooooooooo"},
    {"top level with events, stepping", {EVENTS}, {{0, 13}}, "oooooooooooooooooooo"},
    {"error stops the script", {CONSTRUCTS}, {{0, 20}}, "oooooo"},
    {"calls in conditions, step out", {CONDITIONS}, {{0, 3}}, "uuuuuuuuuuuu"},
    {"calls in conditions, step over", {CONDITIONS}, {{0, 2}}, "oooooooooooooooo"},
    {"breakpoint on a line inside an expression", {CONDITIONS}, {{0, 9}, {0, 14}, {0, 15}}, "cccc"},
    {"error in an inlined if body", {FAILS_INLINE}, {{0, 8}}, "c"},
    {"return -code error from a procedure", {FAILS_RETURN}, {{0, 10}}, "c"},
    {"error in an inlined if body, no breakpoint reached", {FAILS_INLINE}, {{0, 20}}, ""},
    {"return -code error, no breakpoint reached", {FAILS_RETURN}, {{0, 20}}, ""},
};
// clang-format on

TEST(DebugFastPath, ScriptedCasesStopAsTheFullTrace)
{
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.name);
        EXPECT_GT(compare(c.scripts, c.breakpoints, c.actions, c.toggle), 0u);
    }
}

// An "uncaught" error stop (lumodbg's and lumodap's default) keeps the fast
// path: the stop, its report and the steps after it are the full trace's.
// clang-format off
struct CatchCase {
    const char *name;
    std::vector<Script> scripts;
    std::vector<std::pair<int, int>> breakpoints;
    std::string actions, catches;
};
const Script KOVA_BODY = {"kova_body.tcl", R"(package require kova
namespace import ::kova::*
set r [relation create {A int} {A 1} {A 2} {A 3}]
set n 0
relation foreach t $r {
    incr n
    if {$n == 2} { error "failed on tuple $n" }
}
puts "never here"
)"};
// A procedure with a breakpoint (traced, its catch compiled in place)
// catches an error its callee returns.
const Script ERRS = {"errors.tcl", R"(# Errors
# two
proc lookup {key} {
    if {$key eq "missing"} {
        return -code error -errorcode {LUMO NOKEY missing} "no key $key"
    }
    return "value of $key"
}
proc inner {x} {
    set y [string toupper $x]
    error "bad value $y"
}
proc middle {v} {
    set m "mid-$v"
    inner $v
}
proc outer {} {
    catch {lookup missing} msg
    puts "caught: $msg"
    middle abc
}
outer
)"};
const std::vector<CatchCase> CATCH_CASES = {
    {"uncaught stop: a caught return -code error, breakpoint in the catching procedure", {ERRS}, {{0, 19}}, "c", "{1 uncaught}"},
    {"uncaught stop: a body a command of a package runs", {KOVA_BODY}, {{0, 100}}, "c", "{1 uncaught}"},
    {"uncaught stop: caught errors do not stop", {CAUGHT}, {{0, 100}}, "", "{1 uncaught}"},
    {"uncaught stop: catch in a traced caller", {CAUGHT}, {{0, 10}}, "ccc", "{1 uncaught}"},
    {"uncaught stop: nested procedures", {UNCAUGHT_NESTED}, {{0, 100}}, "c", "{1 uncaught}"},
    {"uncaught stop: steps after it", {UNCAUGHT_NESTED}, {{0, 100}}, "ooo", "{1 uncaught}"},
    {"uncaught stop: try with only finally", {UNCAUGHT_FINALLY}, {{0, 100}}, "c", "{1 uncaught}"},
    {"uncaught stop: a trap that does not match", {UNCAUGHT_TRAP}, {{0, 100}}, "c", "{1 uncaught}"},
    {"uncaught stop: return -code error", {UNCAUGHT_RETURN}, {{0, 100}}, "c", "{1 uncaught}"},
    {"uncaught stop: in an if condition", {UNCAUGHT_CONDITION}, {{0, 100}}, "c", "{1 uncaught}"},
    {"uncaught stop: in a coroutine", {UNCAUGHT_COROUTINE}, {{0, 100}}, "c", "{1 uncaught}"},
    {"uncaught stop: in an event handler", {UNCAUGHT_CALLBACK}, {{0, 100}}, "cc", "{1 uncaught}"},
    {"uncaught stop: caught at the top, then not", {UNCAUGHT_CAUGHT_AT_TOP}, {{0, 100}}, "c", "{1 uncaught}"},
    {"uncaught stop: pattern matches the error code", {UNCAUGHT_TRAP}, {{0, 100}}, "c", "{1 uncaught {LUMO OTHER}}"},
    {"uncaught stop: pattern matches nothing", {UNCAUGHT_TRAP}, {{0, 100}}, "c", "{1 uncaught {LUMO BAD}}"},
    {"uncaught stop in an inlined if body, then steps", {FAILS_INLINE}, {{0, 100}}, "ooo", "{1 uncaught}"},
    {"uncaught return -code error, then steps", {FAILS_RETURN}, {{0, 100}}, "ooo", "{1 uncaught}"},
    {"uncaught stop with a breakpoint", {UNCAUGHT_NESTED}, {{0, 6}}, "cc", "{1 uncaught}"},
    {"uncaught stop in an event handler, finish", {BACKGROUND}, {{0, 100}}, "fcfc", "{1 uncaught}"},
    {"uncaught stop in an event handler, steps", {BACKGROUND}, {{0, 100}}, "ucoooooooo", "{1 uncaught}"},
    {"uncaught stop: an error given its errorInfo", {shapes_script("shape.tcl", "logged")}, {{0, 200}}, "ooo", "{1 uncaught}"},
    {"uncaught stop: return -errorinfo -code error", {shapes_script("shape.tcl", "returned_info")}, {{0, 200}}, "ooo", "{1 uncaught}"},
    {"uncaught stop: eval of a string", {shapes_script("shape.tcl", "evaluated")}, {{0, 200}}, "ooo", "{1 uncaught}"},
    {"uncaught stop: eval of a subst-built script", {shapes_script("shape.tcl", "built 3")}, {{0, 200}}, "ooo", "{1 uncaught}"},
    {"uncaught stop: an uplevel body", {shapes_script("shape.tcl", "caller_of_up")}, {{0, 200}}, "ooo", "{1 uncaught}"},
    {"uncaught stop: a namespace eval body", {shapes_script("shape.tcl", "in_namespace")}, {{0, 200}}, "ooo", "{1 uncaught}"},
    {"uncaught stop: a dict with body", {shapes_script("shape.tcl", "with_dict")}, {{0, 200}}, "ooo", "{1 uncaught}"},
    {"uncaught stop: throw", {shapes_script("shape.tcl", "thrown")}, {{0, 200}}, "ooo", "{1 uncaught}"},
    {"uncaught stop: lindex with a bad index", {shapes_script("shape.tcl", "bad_index")}, {{0, 200}}, "ooo", "{1 uncaught}"},
    {"uncaught stop: open of a missing file", {shapes_script("shape.tcl", "missing_file")}, {{0, 200}}, "ooo", "{1 uncaught}"},
    {"uncaught stop: rethrown by error with errorInfo", {shapes_script("shape.tcl", "rethrow_error")}, {{0, 200}}, "ooo", "{1 uncaught}"},
    {"uncaught stop: rethrown by return -options", {shapes_script("shape.tcl", "rethrow_options")}, {{0, 200}}, "ooo", "{1 uncaught}"},
    {"uncaught stop: the second of two return -code error", {shapes_script("shape.tcl", "two_returns 1\ntwo_returns 12")}, {{0, 200}}, "ooo", "{1 uncaught}"},
    {"uncaught stop: errors that arrive logged, caught, then one not", {shapes_script("shape.tcl", "puts [caught_logged]\nlogged")}, {{0, 200}}, "ooo", "{1 uncaught}"},
    {"uncaught stop: arrives logged, pattern matches nothing", {shapes_script("shape.tcl", "logged")}, {{0, 200}}, "ooo", "{1 uncaught {LUMO OTHER}}"},
    {"uncaught stop: arrives logged at the top level", {shapes_script("shape.tcl", "error top \"top info\"")}, {{0, 200}}, "ooo", "{1 uncaught}"},
    {"uncaught stop: return -code error in a lambda", {shapes_script("shape.tcl", "apply $lambda 2")}, {{0, 200}}, "ooo", "{1 uncaught}"},
    {"uncaught stop: an inline error in a lambda", {shapes_script("shape.tcl", "apply $lambda 1")}, {{0, 200}}, "ooo", "{1 uncaught}"},
    {"uncaught stop: return -code error in a method", {shapes_script("shape.tcl", "[Shape new] returns 3")}, {{0, 200}}, "ooo", "{1 uncaught}"},
    {"uncaught stop: arrives logged in a method", {shapes_script("shape.tcl", "[Shape new] logs 1")}, {{0, 200}}, "ooo", "{1 uncaught}"},
    {"uncaught stop: an inline error in a method", {shapes_script("shape.tcl", "[Shape new] fails 1")}, {{0, 200}}, "ooo", "{1 uncaught}"},
    {"uncaught stop: arrives logged with a breakpoint before", {shapes_script("shape.tcl", "logged")}, {{0, 2}}, "ooo", "{1 uncaught}"},
    {"uncaught stop: a coroutine resumed from the event loop", {shapes_script("shape.tcl", "in_coroutine")}, {{0, 200}}, "ooo", "{1 uncaught}"},
    {"uncaught stop: eval at the top level", {shapes_script("shape.tcl", "eval {set t 1; error top}")}, {{0, 200}}, "ooo", "{1 uncaught}"},
};
// clang-format on

// Whether Tcl compiled `incr` in place while the script ran: it does not
// while an interpreter trace is installed (the full trace).
const Script INLINED = {"inlined.tcl", R"(proc spin {n} {
    set t 0
    for {set i 0} {$i < $n} {incr i} { incr t $i }
    return $t
}
spin 10
catch {spin 1 2}
puts [string match *incrScalar1* [tcl::unsupported::disassemble proc spin]]
)"};

TEST(DebugFastPath, UncaughtErrorStopsKeepTheFastPath)
{
    struct {
        bool full;
        const char *catches, *inlined;
        size_t stops; // a raised stop stops at the caught error
    } cases[] = {
        {false, "", "1\n", 0},
        {false, "{1 uncaught}", "1\n", 0},
        {false, "{1 uncaught} {2 uncaught {LUMO BAD}}", "1\n", 0},
        {false, "{1 raised}", "0\n", 1},
        {true, "{1 uncaught}", "0\n", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.catches) + (c.full ? " full trace" : ""));
        Workspace w;
        std::string path = w.add(INLINED);
        auto run = run_once(c.full, {path}, {{path, 100}}, "", {path, 0}, c.catches);
        EXPECT_EQ(run.output, c.inlined);
        EXPECT_EQ(run.stops.size(), c.stops);
    }
}

// After a stop, a continue goes back to the fast path at once, even while
// the code that stopped (a procedure, the script's top level) still runs:
// the procedure it then calls is compiled with inlining, as without a
// debugger, whether or not the calling code still holds a breakpoint. A
// breakpoint added elsewhere leaves it so; a procedure whose breakpoints
// are all removed is compiled as Tcl compiles it again.
const Script CALLER = {"caller.tcl", R"(proc spin {n} {
    set t 0
    for {set i 0} {$i < $n} {incr i} { incr t $i }
    return $t
}
proc main {} {
    set a 1
    spin 10
    puts [string match *incrScalar1* [tcl::unsupported::disassemble proc spin]]
}
set b 2
main
)"};

TEST(DebugFastPath, AContinueGoesBackToTheFastPathAtOnce)
{
    struct {
        const char *name;
        bool full;
        int line, toggled;   // the breakpoint, the line t toggles
        const char *actions; // t: toggle, then continue
        const char *inlined;
        size_t stops;
    } cases[] = {
        {"a stop at the top level, its breakpoint removed", false, 11, 11, "t", "1\n", 1},
        {"a stop at the top level, its breakpoint kept", false, 11, 11, "c", "1\n", 1},
        {"a stop in the calling procedure", false, 7, 7, "c", "1\n", 1},
        {"a step in the calling procedure, then a continue", false, 7, 7, "o", "1\n", 2},
        {"a breakpoint added to the procedure called", false, 7, 2, "t", "1\n", 2},
        {"the breakpoint of the procedure called removed", false, 3, 3, "t", "1\n", 1},
        {"a breakpoint of the top level kept, another added", false, 11, 2, "t", "1\n", 2},
        {"the full trace inlines nothing", true, 7, 7, "c", "0\n", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Workspace w;
        std::string path = w.add(CALLER);
        auto run = run_once(c.full, {path}, {{path, c.line}}, c.actions, {path, c.toggled}, "");
        EXPECT_EQ(run.output, c.inlined);
        EXPECT_EQ(run.stops.size(), c.stops);
        EXPECT_EQ(run.status, 0);
    }
}

// A breakpoint on the line of a command whose braced word is kept to run
// later (a class definition) is the command's own: the session keeps the
// fast path (the stop at the start of a script that defines a class).
TEST(DebugFastPath, ABreakpointOnADefinitionLineKeepsTheFastPath)
{
    Workspace w;
    Script script = {"class.tcl",
                     "oo::class create Counter {\n    method add {k} { return $k }\n}\n" +
                         INLINED.text};
    std::string path = w.add(script);
    for (const char *actions : {"c", "t"}) {
        SCOPED_TRACE(actions);
        auto run = run_once(false, {path}, {{path, 1}}, actions, {path, 1}, "");
        EXPECT_EQ(run.output, "1\n");
        EXPECT_EQ(run.stops.size(), 1u);
    }
    // A breakpoint in the kept word is out of the fast path's reach.
    auto run = run_once(false, {path}, {{path, 2}}, "c", {path, 2}, "");
    EXPECT_EQ(run.output, "0\n");
}

TEST(DebugFastPath, UncaughtErrorStopsStopAsTheFullTrace)
{
    for (const CatchCase &c : CATCH_CASES) {
        SCOPED_TRACE(c.name);
        compare(c.scripts, c.breakpoints, c.actions, {0, 0}, c.catches);
    }
}

// Breakpoint conditions decided in the shell. On the fast path a simple
// condition is compiled into the procedure (a false one then costs no trace
// callback); the others are decided by the trace. Either way the stops, their
// HIT sections, the log messages and the output are the full trace's.
const Script GUARDED = {"guarded.tcl", R"TCL(proc f {x} { return [expr {$x + 1}] }
namespace eval ns { variable limit 3 }
proc work {n} {
    set t 0
    set u 0
    set a(k) 0
    for {set i 0} {$i < $n} {incr i} {
        incr t $i ;# one command
        set u [expr {$t * 2}]
        set w [f $i]
        incr t; incr u
        if {$i == 4} { set a(k) $i }
        set a(k) [expr {$a(k) + 1}]
    }
    return "$t $u $a(k)"
}
puts [work 8]
puts [work 3]
)TCL"};

struct ConditionCase {
    int line;
    const char *condition, *hits, *log, *change, *actions;
    int plain = 0;                  // a breakpoint without options on this line too
    const Script *script = nullptr; // GUARDED when none
};

// Guarded lines in bodies compiled in place: if, catch, try, while, and a
// continue and a break in the copies of a line.
const Script NESTED_GUARDS = {"nested_guards.tcl", R"TCL(proc body {n} {
    set r 0
    foreach k {1 2 3 4 5} {
        if {$k > 1} {
            incr r $k
        }
        catch {
            incr r [expr {$k * 2}]
        }
        if {$k == 4} { continue }
        try {
            set r [expr {$r + $n}]
        } on error {m} {
            set r -1
        }
        while {$r > 40} {
            set r [expr {$r / 2}]
        }
        if {$k == $n} break
    }
    return $r
}
puts [body 3]
puts [body 5]
)TCL"};
// clang-format off
const std::vector<ConditionCase> CONDITION_CASES = {
    {8, "$i == 3", "", "", "", ""},
    {8, "$i", "", "", "", ""},                        // a value alone: true but for 0
    {8, "!($i < 6) || $t < 0", "", "", "", ""},
    {8, "$::ns::limit < $i", "", "", "", ""},         // a namespace variable
    {8, "$w > 3", "", "", "", ""},                    // missing in each call's first round
    {8, "$nosuch > 1", "", "", "", ""},               // fails: stops and says why
    {8, "$a > 1", "", "", "", ""},                    // an array read as a scalar fails
    {8, "$i % 3 == 0", "", "", "", ""},               // arithmetic on integers
    {9, "($t + $i) / 2 == 7 || -$i == -6", "", "", "", ""},
    {8, "$i % 0 == 1", "", "", "", ""},               // fails: decided by the trace
    {8, "$i * 2.5 > 10", "", "", "", ""},             // a double: decided by the trace
    {12, "$a(k) % 2 == 1", "", "", "", ""},
    {9, "$i >= 5 && $t > 10", "", "", "", ""},        // the expr inside set runs first
    {10, "$i == 2", "", "", "", ""},                  // a call: decided by the trace
    {11, "$i == 2", "", "", "", ""},                  // two commands on the line
    {12, "$i == 4", "", "", "", ""},                  // an if on one line
    {13, "$a(k) > 3", "", "", "", ""},                // an array element
    {8, "$i > 2", "2", "", "", ""},                   // hits count passes that hold
    {8, "$i > 2", "% 3", "", "", ""},
    {9, "$i == 2 || $i == 5", "", "t={$t} u={$u}", "", ""},
    {8, "$i == 1", "", "", "$i == 5", "kc"},          // changed at a stop
    {8, "$i == 1", "", "", "[f $i] == 6", "kc"},      // to one the trace decides
    {8, "$i == 1", "", "", "", "kc"},                 // removed
    {9, "$i == 2", "", "", "", "ooooiuoc"},           // steps from the line
    // Stops in the procedure the line calls while its condition is false:
    // steps out into the line's inlined copy.
    {10, "$i == 20", "", "", "", "uuuuuuuuuuuuuuu", 1},
    {10, "$i == 20", "", "", "", "ioooiucccccccccccc", 1},
    {5, "$k == 3", "", "", "", "", 0, &NESTED_GUARDS},
    {8, "$r > 10", "", "", "", "", 0, &NESTED_GUARDS},
    {10, "$k >= 4", "", "", "", "oooooo", 0, &NESTED_GUARDS},
    {12, "$n == 5 && $k % 2 == 0", "", "", "", "", 0, &NESTED_GUARDS},
    {17, "$r % 2 == 0", "", "", "", "", 0, &NESTED_GUARDS},
    {19, "$k == $n", "", "", "", "oooo", 0, &NESTED_GUARDS},
};
// clang-format on

TEST(DebugFastPath, BreakpointConditionsStopAsTheFullTrace)
{
    for (const ConditionCase &c : CONDITION_CASES) {
        SCOPED_TRACE(std::to_string(c.line) + ": " + c.condition + " | " + c.hits + " | " + c.log +
                     " -> " + c.change);
        Workspace w;
        std::string path = w.add(c.script ? *c.script : GUARDED);
        std::string line = std::to_string(c.line);
        Options options{list_of({list_of({path, line, "1", c.condition, c.hits, c.log})}),
                        list_of({path, line, "1", c.change, "", ""})};
        std::vector<Breakpoint> breakpoints = {{path, c.line}};
        if (c.plain) breakpoints.push_back({path, c.plain});
        auto full = run_once(true, {path}, breakpoints, c.actions, {path, 0}, "", &options);
        auto fast = run_once(false, {path}, breakpoints, c.actions, {path, 0}, "", &options);
        EXPECT_EQ(joined(fast.stops), joined(full.stops));
        EXPECT_EQ(fast.output, full.output);
        EXPECT_EQ(fast.status, full.status);
        if (!c.script) {
            EXPECT_EQ(full.output, "36 71 8\n6 11 3\n");
        }
        EXPECT_GT(full.stops.size(), 0u);
    }
}

// Which conditions the fast path compiles into the procedure, seen in its
// bytecode after the run: the guard tests that the variables exist.
TEST(DebugFastPath, SimpleConditionsAreCompiledIn)
{
    const Script SPIN = {"spin.tcl", R"(proc spin {n} {
    set t 0
    for {set i 0} {$i < $n} {incr i} {
        incr t $i
    }
    return $t
}
spin 10
set code [tcl::unsupported::disassemble proc spin]
puts "[regexp {existScalar} $code] [regexp {incrScalar1 } $code]"
)"};
    struct {
        const char *condition, *output;
    } cases[] = {
        // clang-format off
        {"$i < 0", "1 1\n"},           // the guard and the inlined incr
        {"$t > 100 && $i", "0 0\n"},   // && of a value: decided by the trace
        {"[llength $i] > 1", "0 0\n"},
        {"$i * 2 > 100", "1 1\n"},     // integers checked
        {"$i ** 2 > 100", "0 0\n"},    // may fail
        {"$i * 2.5 > 100", "0 0\n"},   // doubles may fail
        // clang-format on
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.condition);
        Workspace w;
        std::string path = w.add(SPIN);
        Options options{list_of({list_of({path, "4", "1", c.condition, "", ""})}), ""};
        auto run = run_once(false, {path}, {{path, 4}}, "", {path, 0}, "", &options);
        EXPECT_EQ(run.output, c.output);
        EXPECT_TRUE(run.stops.empty());
    }
}

// A `return -level 2 -code error` becomes an error in its caller's caller.
// The full trace stops at the call it returned from, where the procedure
// that made the error is gone; the fast path stops at the `return` itself,
// with that procedure's variables, which shows the user where the error
// comes from.
TEST(DebugFastPath, ReturnLevelTwoErrorStopsAtTheReturn)
{
    Workspace w;
    Script script = shapes_script("shape.tcl", "calls_two_up");
    std::string path = w.add(script);
    auto line_of = [&](const std::string &text) {
        size_t at = script.text.find(text);
        return 1 + std::count(script.text.begin(), script.text.begin() + at, '\n');
    };
    auto fast = run_once(false, {path}, {{path, 200}}, "o", {path, 0}, "{1 uncaught}");
    auto full = run_once(true, {path}, {{path, 200}}, "o", {path, 0}, "{1 uncaught}");
    std::string why = "\n  why: error 1 uncaught {two levels up} {LUMO TWO} {two levels up}";
    ASSERT_EQ(fast.stops.size(), 2u) << joined(fast.stops);
    EXPECT_EQ(fast.stops[0], "type source line " + std::to_string(line_of("return -level 2")) +
                                 " file " + path +
                                 " cmd {return -level 2 -code error -errorcode {LUMO TWO} \"two "
                                 "levels up\"} proc ::two_up level 0" +
                                 why);
    ASSERT_EQ(full.stops.size(), 2u) << joined(full.stops);
    EXPECT_EQ(full.stops[0], "type source line " + std::to_string(line_of("    two_up\n")) +
                                 " file " + path + " cmd two_up proc ::calls_two_up level 0" + why);
    EXPECT_EQ(fast.output, full.output);
    EXPECT_EQ(fast.status, full.status);
}

// A pause stops a loop that invokes nothing, on the fast path, at the
// loop's command.
TEST(DebugFastPath, PauseStopsALoopThatInvokesNothing)
{
    Workspace w;
    std::string path = w.add({"spin.tcl", "set i 0\nwhile 1 {incr i}\n"});
    std::string project = write_project_file({path});
    w.keep(project);
    Peer peer;
    ASSERT_TRUE(start_shell(peer, path, project, false)) << peer.error();
    usleep(200000); // the loop runs
    ASSERT_TRUE(peer.send_signal(lumo::link::BREAK));
    Header h;
    ASSERT_EQ(peer.read_header(h, TIMEOUT_MS), Io::ok) << peer.stderr_text();
    EXPECT_EQ(h.kind, lumo::link::STEP_INTO);
    std::string text;
    ASSERT_EQ(peer.receive_message(text, TIMEOUT_MS), Io::ok);
    StopReport report;
    ASSERT_TRUE(decode_stop_report(text, report)) << text;
    EXPECT_EQ(report.where, "type source line 2 file " + path + " cmd {incr i} level 0");
    peer.kill_shell();
}

// A pause inside a procedure entered on the fast path, then finish (capture
// the return value and step out) until it returns: the stop after its
// return tells what it returned, on both paths.
TEST(DebugFastPath, FinishAfterAPauseTellsTheReturnValue)
{
    for (bool full : {true, false}) {
        SCOPED_TRACE(full ? "full trace" : "fast path");
        Workspace w;
        std::string path = w.add({"spin.tcl", R"(proc spin {ms} {
    set end [expr {[clock milliseconds] + $ms}]
    set n 0
    while {[clock milliseconds] < $end} { incr n }
    return done
}
puts [spin 800]
)"});
        std::string project = write_project_file({path});
        w.keep(project);
        Peer peer;
        ASSERT_TRUE(start_shell(peer, path, project, full)) << peer.error();
        usleep(200000); // spin runs
        ASSERT_TRUE(peer.send_signal(lumo::link::BREAK));
        StopReport report;
        auto next_stop = [&] {
            Header h;
            std::string text;
            return peer.read_header(h, TIMEOUT_MS) == Io::ok && h.kind == lumo::link::STEP_INTO &&
                   peer.receive_message(text, TIMEOUT_MS) == Io::ok &&
                   decode_stop_report(text, report);
        };
        ASSERT_TRUE(next_stop()) << peer.stderr_text();
        EXPECT_NE(report.where.find(" proc ::spin "), std::string::npos) << report.where;
        // Out of the loop body, then out of the procedure.
        for (int out = 0; out < 2; ++out) {
            ASSERT_TRUE(peer.send_signal(lumo::link::CAPTURE_RETURN));
            ASSERT_TRUE(peer.send_signal(lumo::link::STEP_OUT));
            ASSERT_TRUE(next_stop()) << peer.stderr_text();
            if (out == 0) {
                EXPECT_EQ(report.returned, "");
            }
        }
        EXPECT_EQ(report.where,
                  "type source line 7 file " + path + " cmd {puts [spin 800]} level 0");
        EXPECT_EQ(report.returned, "::spin 0 done");
        ASSERT_TRUE(peer.send_signal(lumo::link::RUN));
        peer.wait_closed(TIMEOUT_MS);
        EXPECT_EQ(peer.wait_exit(TIMEOUT_MS), 0);
        EXPECT_EQ(peer.stdout_text(), "done\n");
    }
}

// After a call made inside an inlined expression of a caller returns during
// a step: the full trace sees no file for the expression's other commands
// and counts the levels of the call's caller as the caller's own commands.
TEST(DebugFastPath, StepsOutOfCallsInInlinedExpressions)
{
    compare({EXPRCALLS}, {{0, 3}}, "uuuuuuuuuu");
    compare({EXPRCALLS}, {{0, 2}}, "oooooooooooooo");
}

// A chain of 80 procedures, stopped at its end: each caller then runs its
// older bytecode (compiled before the switch to the full trace), and the
// places of its commands are looked up in more bytecodes than the shell
// keeps facts of at once, while bytecodes are freed and new ones compiled
// (the callers' loops run their commands as scripts of their own).
TEST(DebugFastPath, StepsOutThroughManyOlderFrames)
{
    const int depth = 80;
    std::string text;
    for (int k = 0; k < depth; ++k) {
        std::string call = k + 1 < depth ? "[p" + std::to_string(k + 1) + " $n]" : "$n ;# end";
        text += "proc p" + std::to_string(k) + " {n} {\n    set v " + call +
                "\n    for {set i 0} {$i < 2} {incr i} { incr v [expr {$i + " + std::to_string(k) +
                "}] }\n    return $v\n}\n";
    }
    text += "puts [p0 1]\n";
    int end_line = 2 + 5 * (depth - 1);
    std::string out, over;
    for (int k = 0; k < depth + 5; ++k) {
        out += "u";
        over += k % 3 ? "u" : "oou";
    }
    EXPECT_GT(compare({{"chain.tcl", text}}, {{0, end_line}}, out), static_cast<size_t>(depth));
    EXPECT_GT(compare({{"chain.tcl", text}}, {{0, end_line}}, over), static_cast<size_t>(depth));
}

// Random breakpoints (1-3 lines of the scripts) and random steps, each
// drawn from alphabet (one action a letter, as run_once reads them).
void random_step_sequences(unsigned seed, int rounds, const std::string &alphabet)
{
    const std::vector<std::vector<Script>> programs = {
        {LOOPS}, {CONSTRUCTS}, {RECURSE}, {TOP, LIB}, {EXPRCALLS}, {CONDITIONS}, {EVENTS}};
    std::mt19937 random(seed);
    for (int round = 0; round < rounds; ++round) {
        const std::vector<Script> &scripts = programs[static_cast<size_t>(round) % programs.size()];
        auto random_line = [&] {
            int file = static_cast<int>(random() % scripts.size());
            int lines = 1;
            for (char ch : scripts[static_cast<size_t>(file)].text)
                lines += ch == '\n';
            return std::make_pair(file,
                                  1 + static_cast<int>(random() % static_cast<unsigned>(lines)));
        };
        std::vector<std::pair<int, int>> bps;
        int count = 1 + static_cast<int>(random() % 3);
        for (int k = 0; k < count; ++k)
            bps.push_back(random_line());
        // t toggles one more line, on and off again, and continues.
        std::pair<int, int> toggle = random_line();
        std::string actions;
        for (int k = 0; k < 14; ++k)
            actions += alphabet[random() % alphabet.size()];
        std::string where;
        for (auto [file, line] : bps)
            where += " " + std::to_string(file) + ":" + std::to_string(line);
        SCOPED_TRACE("round " + std::to_string(round) + " actions " + actions + " breakpoints" +
                     where + " toggle " + std::to_string(toggle.first) + ":" +
                     std::to_string(toggle.second));
        compare(scripts, bps, actions, toggle);
    }
}

TEST(DebugFastPath, RandomStepSequencesStopAsTheFullTrace)
{
    // LUMO_FAST_ROUNDS and LUMO_FAST_SEED run a longer or another sequence.
    const char *rounds_asked = std::getenv("LUMO_FAST_ROUNDS");
    const char *seed_asked = std::getenv("LUMO_FAST_SEED");
    random_step_sequences(seed_asked ? static_cast<unsigned>(std::atol(seed_asked)) : 20261213u,
                          rounds_asked ? std::atoi(rounds_asked) : 60, "iiioooouuccct");
}

// With finish (f): the value each procedure returns, in whatever frame a
// step left it, is the full trace's too.
TEST(DebugFastPath, RandomFinishSequencesTellTheFullTracesReturns)
{
    random_step_sequences(20261214, 40, "iiooouffffcct");
}

} // namespace
