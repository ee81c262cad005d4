// What debugging costs. Runs a matrix of workloads four ways and prints the
// times and their ratios to plain tclsh:
//   tclsh    Debian's tclsh8.6 running the same script (the peer),
//   off      lumocon with the debug flag 0 (no debugger at all),
//   full     lumocon debugging with the full trace (LUMO_DEBUG_FULL_TRACE=1:
//            an interpreter-wide trace for the whole run),
//   fast     lumocon debugging on the fast path (the default),
//   fast+pm  the same with an "uncaught" error stop set, as `lumodbg debug`
//            (-post-mortem 1) and lumodap (the "Uncaught Errors" filter) set
//            by default.
// Each script times its own work (start-up and the link do not count) and
// prints the microseconds; each figure is the minimum over the rounds, and
// the spread of tclsh's own rounds ((max - min) / min) shows the noise of
// the machine on unchanged code. Breakpoints: the first four workloads have
// one in a procedure that is never called; "never reached" has one in a
// branch never taken, and "... loop calls" the same in a loop that calls a
// small procedure (each call is seen by the trace of breakpoint code);
// "rare breakpoint" stops 30 times and continues; "hot false condition" has
// a breakpoint with a condition that is never true on a line of the loop,
// given to the shell (the project file's
// BREAKPOINT_OPTIONS), which decides every hit itself; "... decided by the
// IDE" is the same on 2000 rounds with the condition evaluated by the IDE at
// each hit instead (an EVAL round trip, then RUN), as with a shell that
// takes no options. The "hot:" rows vary the hot line (an expr inside set
// runs first; a call of a small procedure) and the condition (a namespace
// variable; two tests; arithmetic and a hit condition alone, which the fast
// path does not compile into the procedure). Then session flows, as a person debugging runs them:
// the script stops first and the timed work runs after the stop (on the
// fast path, code that was running at a stop may stay on the full trace):
//   start, continue     stopped at the script's first command (a breakpoint
//                       there, removed at the stop, as `lumodbg debug` does
//                       without -break), then continue;
//   in work, continue   a breakpoint on the first line of the procedure
//                       that loops, then continue;
//   ... +condition      at that stop a breakpoint with a never-true
//                       condition is added on the loop's hot line, decided
//                       by the shell, then continue;
//   step over work      stopped at the call of the procedure, step over it
//                       (a stop on the next line), then continue;
//   ... to cursor       stopped in the procedure, run to its last line,
//                       past the loop (a stop there), then continue.
// In these the timed work holds the stop's exchange (see the step round
// trip at the end). Then the round trip of one step.
// Usage: lumo_trace_bench ?SCALE? ?ROUNDS? ?FILTER?   (SCALE 1 is the full
// size; FILTER, a text the rows to run hold in their names)
#include "peer.h"
#include "session.h"
#include "tcl_words.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

using namespace lumo_ide;

namespace
{

// Who decides the breakpoint's condition ($i < 0, never true).
enum class condition { none, shell, ide };

// A workload: its script (with "N" replaced by the size), the marker of its
// breakpoint line, and its condition.
struct workload {
    const char *name;
    const char *script;
    long size;
    condition decided;
    const char *expression = "$i < 0"; // the condition the shell decides, with
    const char *hits = "";             // this hit condition
};

const char TIMED[] =
    "set t0 [clock microseconds]\nwork N\nputs [expr {[clock microseconds] - $t0}]\n";
const char UNUSED[] = "proc unused {} {\n    set never 1 ;# BP\n}\n";

// clang-format off
const workload WORKLOADS[] = {
    {"tight loop", "proc work {n} {\n    set t 0\n    for {set i 0} {$i < $n} {incr i} {\n"
     "        set x [expr {$i * 2}]\n        incr t $x\n    }\n    return $t\n}\n", 2000000, condition::none},
    {"recursion (fib)", "proc fib {n} {\n    if {$n < 2} { return $n }\n"
     "    return [expr {[fib [expr {$n - 1}]] + [fib [expr {$n - 2}]]}]\n}\n"
     "proc work {n} { fib $n }\n", 24, condition::none},
    {"string/list/dict", "proc work {n} {\n    set d [dict create]\n    set l {}\n"
     "    for {set i 0} {$i < $n} {incr i} {\n        set s [string repeat ab [expr {$i % 7}]]\n"
     "        lappend l [string length $s]\n        dict incr d [expr {$i % 13}]\n"
     "        if {[llength $l] > 50} { set l [lrange $l 25 end] }\n    }\n"
     "    return [dict size $d]\n}\n", 300000, condition::none},
    {"TclOO methods", "oo::class create Counter {\n    variable n\n"
     "    constructor {} { set n 0 }\n    method add {k} { incr n $k }\n"
     "    method get {} { return $n }\n}\n"
     "proc work {n} {\n    set c [Counter new]\n    for {set i 0} {$i < $n} {incr i} { $c add $i }\n"
     "    return [$c get]\n}\n", 500000, condition::none},
    {"never reached", "proc work {n} {\n    set t 0\n    for {set i 0} {$i < $n} {incr i} {\n"
     "        if {$i < 0} {\n            set t -1 ;# BP\n        }\n        incr t\n    }\n"
     "    return $t\n}\n", 2000000, condition::none},
    {"never reached, loop calls", "proc f {x} { return [expr {$x + 1}] }\n"
     "proc work {n} {\n    set t 0\n    for {set i 0} {$i < $n} {incr i} {\n"
     "        if {$i < 0} {\n            set t -1 ;# BP\n        }\n        incr t [f $i]\n    }\n"
     "    return $t\n}\n", 1000000, condition::none},
    {"rare breakpoint (30 stops)", "proc rare {k} {\n    return [expr {$k + 1}] ;# BP\n}\n"
     "proc work {n} {\n    set t 0\n    for {set i 0} {$i < $n} {incr i} {\n"
     "        incr t [expr {$i * 2}]\n        if {$i % ($n / 30) == 0} { incr t [rare $i] }\n"
     "    }\n    return $t\n}\n", 1500000, condition::none},
    {"hot false condition", "proc work {n} {\n    set t 0\n    for {set i 0} {$i < $n} {incr i} {\n"
     "        incr t $i ;# BP\n        set u [expr {$t * 2}]\n    }\n    return $t\n}\n", 2000000,
     condition::shell},
    {"... decided by the IDE", "proc work {n} {\n    set t 0\n    for {set i 0} {$i < $n} {incr i} {\n"
     "        incr t $i ;# BP\n        set u [expr {$t * 2}]\n    }\n    return $t\n}\n", 2000,
     condition::ide},
    // Other shapes of the hot line and of its condition (never true).
    {"hot: set u [expr ...]", "proc work {n} {\n    set t 0\n    for {set i 0} {$i < $n} {incr i} {\n"
     "        incr t $i\n        set u [expr {$t * 2}] ;# BP\n    }\n    return $t\n}\n", 2000000,
     condition::shell},
    {"hot: a call, f $i", "proc f {x} {\n    return [expr {$x * 2}]\n}\n"
     "proc work {n} {\n    set t 0\n    for {set i 0} {$i < $n} {incr i} {\n"
     "        f $i ;# BP\n        incr t $i\n    }\n    return $t\n}\n", 2000000,
     condition::shell},
    {"hot: namespace variable", "namespace eval ns { variable stop 0 }\n"
     "proc work {n} {\n    set t 0\n    for {set i 0} {$i < $n} {incr i} {\n"
     "        incr t $i ;# BP\n        set u [expr {$t * 2}]\n    }\n    return $t\n}\n", 2000000,
     condition::shell, "$::ns::stop > 0 && $i < 0"},
    {"hot: && of two tests", "proc work {n} {\n    set t 0\n    for {set i 0} {$i < $n} {incr i} {\n"
     "        incr t $i ;# BP\n        set u [expr {$t * 2}]\n    }\n    return $t\n}\n", 2000000,
     condition::shell, "$i > 5 && $t < 0"},
    {"hot: arithmetic condition", "proc work {n} {\n    set t 0\n    for {set i 0} {$i < $n} {incr i} {\n"
     "        incr t $i ;# BP\n        set u [expr {$t * 2}]\n    }\n    return $t\n}\n", 2000000,
     condition::shell, "$i % 7 == 8"},
    {"hot: hit condition only", "proc work {n} {\n    set t 0\n    for {set i 0} {$i < $n} {incr i} {\n"
     "        incr t $i ;# BP\n        set u [expr {$t * 2}]\n    }\n    return $t\n}\n", 2000000,
     condition::shell, "", "> 100000000"},
};
// clang-format on

// What the person does at a session flow's first stop; every later stop
// continues.
enum class first_stop { run, add_condition, step_over, run_to_cursor };
// Where the flow stops first: the script's first command (no breakpoint:
// the stop at the start), the first line of the procedure work, the line
// that calls it.
enum class stop_place { script_start, work_start, work_call };

struct session_flow {
    const char *name;
    stop_place place;
    first_stop action;
    int stops; // the stops the person sees
};

const session_flow FLOWS[] = {
    {"start, continue", stop_place::script_start, first_stop::run, 1},
    {"in work, continue", stop_place::work_start, first_stop::run, 1},
    {"in work, +condition", stop_place::work_start, first_stop::add_condition, 1},
    {"step over work", stop_place::work_call, first_stop::step_over, 2},
    {"in work, to cursor", stop_place::work_start, first_stop::run_to_cursor, 2},
};

// The workloads the flows run (those whose procedure work loops), each with
// its hot line (the first line holding hot) and the never-true condition
// added there.
struct flow_workload {
    const char *name, *hot, *condition;
};
const flow_workload FLOW_WORKLOADS[] = {
    {"tight loop", "set x [expr", "$i < 0"},
    {"string/list/dict", "lappend l", "$i < 0"},
    {"TclOO methods", "method add", "$k < 0"},
};

// A flow on a script, with the lines it needs.
struct session {
    const session_flow *flow;
    const flow_workload *workload;
    std::string path;
    int stop_line, hot_line, return_line;
};

std::string substitute(std::string text, long size)
{
    size_t at = text.rfind("work N");
    if (at != std::string::npos) text.replace(at + 5, 1, std::to_string(size));
    return text;
}

int marker_line(const std::string &text)
{
    size_t at = text.find(";# BP");
    if (at == std::string::npos) return 0;
    return 1 +
           static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n'));
}

// The line (from 1) of the first line at or after line from that holds
// text, or 0.
int line_holding(const std::string &script, const char *text, int from = 1)
{
    int line = 1;
    for (size_t start = 0; start < script.size(); ++line) {
        size_t end = std::min(script.find('\n', start), script.size());
        if (line >= from && script.substr(start, end - start).find(text) != std::string::npos)
            return line;
        start = end + 1;
    }
    return 0;
}

// The lines a flow needs in a workload's script; false when it lacks one.
bool flow_lines(const std::string &script, session &s)
{
    int work = line_holding(script, "proc work");
    s.hot_line = line_holding(script, s.workload->hot);
    s.return_line = line_holding(script, "    return", work);
    if (!work || !s.hot_line || !s.return_line) return false;
    switch (s.flow->place) {
    case stop_place::script_start:
        s.stop_line = 1;
        break;
    case stop_place::work_start:
        s.stop_line = work + 1;
        break;
    case stop_place::work_call:
        s.stop_line = line_holding(script, "work ", s.return_line);
        break;
    }
    return s.stop_line > 0;
}

// Microseconds the script printed, or -1.
long tclsh_run(const std::string &path)
{
    std::string command = "tclsh8.6 '" + path + "'";
    FILE *p = popen(command.c_str(), "r");
    if (!p) return -1;
    char line[64] = {0};
    long value = std::fgets(line, sizeof line, p) ? std::atol(line) : -1;
    return pclose(p) == 0 ? value : -1;
}

// Runs lumocon with the flag and serves its stops: every stop is continued,
// after an EVAL of a false condition when the workload has one.
long shell_run(const std::string &path, const std::string &project, const char *flag, bool full,
               bool condition)
{
    Peer peer;
    if (!peer.listen()) return -1;
    StartOptions options;
    options.capture_output = true;
    options.null_stdin = true;
    options.env.push_back(std::string("LUMO_DEBUG_FULL_TRACE=") + (full ? "1" : "0"));
    if (!peer.start(shell_path(), {path, std::to_string(peer.port()), flag, "0", project},
                    options) ||
        !peer.accept(60000)) {
        std::fprintf(stderr, "cannot start lumocon: %s\n", peer.error().c_str());
        return -1;
    }
    for (;;) {
        Header h;
        if (peer.read_header(h, 600000) != Io::ok || h.kind != STEP_INTO) break;
        std::string text;
        if (peer.receive_message(text, 60000) != Io::ok) break;
        if (condition) {
            peer.send_signal(EVAL);
            peer.send_message("expr {$i < 0}", 60000);
            peer.receive_message(text, 60000);
        }
        peer.send_signal(RUN);
    }
    peer.wait_closed(600000);
    if (peer.wait_exit(600000) != 0) {
        std::fprintf(stderr, "lumocon failed: %s\n", peer.stderr_text().c_str());
        return -1;
    }
    return std::atol(peer.stdout_text().c_str());
}

// Runs a session flow as lumodbg runs it (its session, the stop at the
// start, one stop per line, its step over and run to cursor): the
// microseconds the script printed, or -1 when it failed or stopped other
// than the flow says.
long session_run(const session &s, bool full, bool post_mortem)
{
    DebugSession debug;
    std::string error;
    if (s.flow->place != stop_place::script_start) {
        BreakpointSpec spec;
        spec.file = s.path;
        spec.line = s.stop_line;
        if (debug.add_breakpoint(spec, error) < 0) return -1;
    }
    SessionOptions options;
    options.script = s.path;
    options.stop_on_entry = s.flow->place == stop_place::script_start;
    options.post_mortem = post_mortem;
    options.start.capture_output = true;
    options.start.null_stdin = true;
    options.start.env.push_back(std::string("LUMO_DEBUG_FULL_TRACE=") + (full ? "1" : "0"));
    if (!debug.start(options, error)) {
        std::fprintf(stderr, "cannot start the session: %s\n", error.c_str());
        return -1;
    }
    int stops = 0;
    for (;;) {
        Event e = debug.next_event(600000);
        if (e.kind == Event::exited) {
            if (e.exit_status != 0 || stops != s.flow->stops) {
                std::fprintf(stderr, "session: exit %d after %d stops, not 0 after %d\n",
                             e.exit_status, stops, s.flow->stops);
                return -1;
            }
            return std::atol(debug.peer().stdout_text().c_str());
        }
        if (e.kind != Event::stopped) break;
        bool resumed = false;
        if (stops++ > 0) {
            resumed = debug.resume(Resume::cont);
        } else if (s.flow->action == first_stop::add_condition) {
            BreakpointSpec spec;
            spec.file = s.path;
            spec.line = s.hot_line;
            spec.condition = s.workload->condition;
            resumed = debug.add_breakpoint(spec, error) >= 0 && debug.resume(Resume::cont);
        } else if (s.flow->action == first_stop::step_over) {
            resumed = debug.resume(Resume::next);
        } else if (s.flow->action == first_stop::run_to_cursor) {
            resumed = debug.run_to(s.path, s.return_line);
        } else {
            resumed = debug.resume(Resume::cont);
        }
        if (!resumed) break;
    }
    std::fprintf(stderr, "session: %s\n", debug.error().c_str());
    debug.terminate(1000);
    return -1;
}

// Microseconds per step: a script stopped at a breakpoint in a loop is
// stepped into steps times; each step is the signal, the stop notification
// and its report, read and acknowledged.
double step_round_trip(const std::string &dir, int steps)
{
    std::string path = dir + "/steps.tcl";
    std::ofstream(path) << "set n 0\nwhile {$n < " << steps + 10 << "} {\n    incr n\n}\n";
    std::string project = write_project_file({path}, {{path, 3}});
    Peer peer;
    StartOptions options;
    options.capture_output = true;
    options.null_stdin = true;
    double result = -1;
    if (peer.listen() &&
        peer.start(shell_path(), {path, std::to_string(peer.port()), "1", "0", project}, options) &&
        peer.accept(60000)) {
        Header h;
        std::string text;
        if (peer.read_header(h, 60000) == Io::ok && peer.receive_message(text, 60000) == Io::ok) {
            struct timespec t0, t1;
            clock_gettime(CLOCK_MONOTONIC, &t0);
            int done = 0;
            for (; done < steps; ++done) {
                if (!peer.send_signal(STEP_INTO) || peer.read_header(h, 60000) != Io::ok ||
                    h.kind != STEP_INTO || peer.receive_message(text, 60000) != Io::ok)
                    break;
            }
            clock_gettime(CLOCK_MONOTONIC, &t1);
            if (done == steps)
                result = ((t1.tv_sec - t0.tv_sec) * 1e6 + (t1.tv_nsec - t0.tv_nsec) / 1e3) / steps;
            peer.kill_shell();
        }
    }
    std::remove(project.c_str());
    std::remove(path.c_str());
    return result;
}

// A row of the table: a script's runs in every column, with the project
// files its debugging runs read.
struct row {
    std::string name, path, project, post_mortem;
    bool ide = false;              // the IDE decides the condition at each stop
    const session *flow = nullptr; // a session flow, run as lumodbg runs it
};

// A debugging run of a row, or -1.
long debug_run(const row &r, bool full, bool post_mortem)
{
    if (r.flow) return session_run(*r.flow, full, post_mortem);
    return shell_run(r.path, post_mortem ? r.post_mortem : r.project, "1", full, r.ide);
}

// Measures a row over the rounds and prints it; false when a run failed.
bool measure(const row &r, int rounds)
{
    long best[5] = {-1, -1, -1, -1, -1};
    long worst_tclsh = -1;
    auto keep = [](long &slot, long value) {
        if (value >= 0 && (slot < 0 || value < slot)) slot = value;
    };
    for (int round = 0; round < rounds; ++round) {
        long t = tclsh_run(r.path);
        keep(best[0], t);
        if (t > worst_tclsh) worst_tclsh = t;
        keep(best[1], shell_run(r.path, r.project, "0", false, false));
        keep(best[2], debug_run(r, true, false));
        keep(best[3], debug_run(r, false, false));
        keep(best[4], debug_run(r, false, true));
    }
    if (best[0] <= 0 || best[1] < 0 || best[2] < 0 || best[3] < 0 || best[4] < 0) {
        std::fprintf(stderr, "a run of \"%s\" failed\n", r.name.c_str());
        return false;
    }
    double t = static_cast<double>(best[0]);
    std::printf("%-36s %9.1f %9.1f %9.1f %9.1f %9.1f %7.2f %7.2f %7.2f %7.2f %6.0f%%\n",
                r.name.c_str(), t / 1000, best[1] / 1000.0, best[2] / 1000.0, best[3] / 1000.0,
                best[4] / 1000.0, best[1] / t, best[2] / t, best[3] / t, best[4] / t,
                100.0 * (worst_tclsh - best[0]) / t);
    std::fflush(stdout);
    return true;
}

long workload_size(const workload &w, double scale)
{
    if (w.decided == condition::ide) return w.size;
    if (std::string(w.name).find("fib") != std::string::npos)
        return scale >= 1 ? w.size : scale >= 0.1 ? 20 : 12;
    return std::max(1L, static_cast<long>(w.size * scale));
}

} // namespace

int main(int argc, char **argv)
{
    double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const char *filter = argc > 3 ? argv[3] : "";
    auto chosen = [filter](const std::string &name) {
        return name.find(filter) != std::string::npos;
    };
    // The lumocon of this build, unless $LUMOCON or $LUMO_BIN_DIR names one.
    if (!std::getenv("LUMOCON") && !std::getenv("LUMO_BIN_DIR"))
        setenv("LUMOCON", LUMO_BUILT_LUMOCON, 1);

    char dir[] = "/tmp/lumo-trace-bench-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    std::printf("scale %g, %d rounds; milliseconds are minimums, ratios to tclsh\n", scale, rounds);
    std::printf("%-36s %9s %9s %9s %9s %9s %7s %7s %7s %7s %7s\n", "workload", "tclsh", "off",
                "full", "fast", "fast+pm", "off/t", "full/t", "fast/t", "pm/t", "spread");
    bool failed = false;
    std::string path = std::string(dir) + "/work.tcl";
    for (const workload &w : WORKLOADS) {
        if (!chosen(w.name)) continue;
        std::string script =
            std::string(w.script) + UNUSED + substitute(TIMED, workload_size(w, scale));
        std::ofstream(path) << script;
        // The first marker is the workload's own breakpoint when it has one,
        // else the one in the procedure never called.
        int line = marker_line(script);
        std::string options =
            list_of({list_of({path, std::to_string(line), "1", w.expression, w.hits, ""})});
        const std::string *shell_options = w.decided == condition::shell ? &options : nullptr;
        row r;
        r.name = w.name;
        r.path = path;
        r.project = write_project_file({path}, {{path, line}}, {}, "", shell_options);
        r.post_mortem =
            write_project_file({path}, {{path, line}}, {}, "{1 uncaught}", shell_options);
        r.ide = w.decided == condition::ide;
        if (!measure(r, rounds)) failed = true;
        std::remove(r.project.c_str());
        std::remove(r.post_mortem.c_str());
        std::remove(path.c_str());
    }
    for (const flow_workload &fw : FLOW_WORKLOADS) {
        const workload *w =
            std::find_if(std::begin(WORKLOADS), std::end(WORKLOADS),
                         [&fw](const workload &x) { return !std::strcmp(x.name, fw.name); });
        std::string script =
            std::string(w->script) + UNUSED + substitute(TIMED, workload_size(*w, scale));
        for (const session_flow &f : FLOWS) {
            session s{&f, &fw, path, 0, 0, 0};
            row r;
            r.name = std::string(w->name) + ": " + f.name;
            if (!chosen(r.name)) continue;
            if (!flow_lines(script, s)) {
                std::fprintf(stderr, "\"%s\" lacks a line the flow needs\n", r.name.c_str());
                failed = true;
                continue;
            }
            std::ofstream(path) << script;
            // The IDE's options element, even empty, as lumodbg sends it.
            std::string none;
            r.path = path;
            r.project = write_project_file({path}, {{path, s.stop_line}}, {}, "", &none);
            r.post_mortem =
                write_project_file({path}, {{path, s.stop_line}}, {}, "{1 uncaught}", &none);
            r.flow = &s;
            if (!measure(r, rounds)) failed = true;
            std::remove(r.project.c_str());
            std::remove(r.post_mortem.c_str());
            std::remove(path.c_str());
        }
    }
    int steps = scale >= 1 ? 1000 : 50;
    double step = chosen("step round trip") ? step_round_trip(dir, steps) : 0;
    if (step < 0) {
        std::fprintf(stderr, "the step round trip failed\n");
        failed = true;
    } else if (step > 0) {
        std::printf("step round trip (signal, stop, report; %d steps): %.3f ms\n", steps,
                    step / 1000.0);
    }
    std::remove(dir);
    return failed ? 1 : 0;
}
