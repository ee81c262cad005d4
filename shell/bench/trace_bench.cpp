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
// branch never taken; "rare breakpoint" stops 30 times and continues;
// "hot false condition" has a breakpoint with a condition that is never true
// on a line of the loop, given to the shell (the project file's
// BREAKPOINT_OPTIONS), which decides every hit itself; "... decided by the
// IDE" is the same on 2000 rounds with the condition evaluated by the IDE at
// each hit instead (an EVAL round trip, then RUN), as with a shell that
// takes no options. Then the round trip of one step.
// Usage: lumo_trace_bench ?SCALE? ?ROUNDS?   (SCALE 1 is the full size)
#include "peer.h"
#include "tcl_words.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
};
// clang-format on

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

} // namespace

int main(int argc, char **argv)
{
    double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    // The lumocon of this build, unless $LUMOCON or $LUMO_BIN_DIR names one.
    if (!std::getenv("LUMOCON") && !std::getenv("LUMO_BIN_DIR"))
        setenv("LUMOCON", LUMO_BUILT_LUMOCON, 1);

    char dir[] = "/tmp/lumo-trace-bench-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    std::printf("scale %g, %d rounds; milliseconds are minimums, ratios to tclsh\n", scale, rounds);
    std::printf("%-28s %9s %9s %9s %9s %9s %7s %7s %7s %7s %7s\n", "workload", "tclsh", "off",
                "full", "fast", "fast+pm", "off/t", "full/t", "fast/t", "pm/t", "spread");
    bool failed = false;
    for (const workload &w : WORKLOADS) {
        long size =
            w.decided == condition::ide ? w.size : std::max(1L, static_cast<long>(w.size * scale));
        if (std::string(w.name).find("fib") != std::string::npos)
            size = scale >= 1 ? w.size : scale >= 0.1 ? 20 : 12;
        std::string script = std::string(w.script) + UNUSED + substitute(TIMED, size);
        std::string path = std::string(dir) + "/work.tcl";
        std::ofstream(path) << script;
        // The first marker is the workload's own breakpoint when it has one,
        // else the one in the procedure never called.
        int line = marker_line(script);
        std::string options =
            list_of({list_of({path, std::to_string(line), "1", "$i < 0", "", ""})});
        const std::string *shell_options = w.decided == condition::shell ? &options : nullptr;
        std::string project = write_project_file({path}, {{path, line}}, {}, "", shell_options);
        std::string post_mortem =
            write_project_file({path}, {{path, line}}, {}, "{1 uncaught}", shell_options);
        long best[5] = {-1, -1, -1, -1, -1};
        long worst_tclsh = -1;
        auto keep = [](long &slot, long value) {
            if (value >= 0 && (slot < 0 || value < slot)) slot = value;
        };
        for (int r = 0; r < rounds; ++r) {
            long t = tclsh_run(path);
            keep(best[0], t);
            if (t > worst_tclsh) worst_tclsh = t;
            keep(best[1], shell_run(path, project, "0", false, false));
            bool ide = w.decided == condition::ide;
            keep(best[2], shell_run(path, project, "1", true, ide));
            keep(best[3], shell_run(path, project, "1", false, ide));
            keep(best[4], shell_run(path, post_mortem, "1", false, ide));
        }
        std::remove(project.c_str());
        std::remove(post_mortem.c_str());
        std::remove(path.c_str());
        if (best[0] <= 0 || best[1] < 0 || best[2] < 0 || best[3] < 0 || best[4] < 0) {
            std::fprintf(stderr, "a run of \"%s\" failed\n", w.name);
            failed = true;
            continue;
        }
        double t = static_cast<double>(best[0]);
        std::printf("%-28s %9.1f %9.1f %9.1f %9.1f %9.1f %7.2f %7.2f %7.2f %7.2f %6.0f%%\n", w.name,
                    t / 1000, best[1] / 1000.0, best[2] / 1000.0, best[3] / 1000.0,
                    best[4] / 1000.0, best[1] / t, best[2] / t, best[3] / t, best[4] / t,
                    100.0 * (worst_tclsh - best[0]) / t);
    }
    int steps = scale >= 1 ? 1000 : 50;
    double step = step_round_trip(dir, steps);
    if (step < 0) {
        std::fprintf(stderr, "the step round trip failed\n");
        failed = true;
    } else {
        std::printf("step round trip (signal, stop, report; %d steps): %.3f ms\n", steps,
                    step / 1000.0);
    }
    std::remove(dir);
    return failed ? 1 : 0;
}
