// What the debugger trace costs. Runs command-heavy workloads three ways and
// prints the times and their ratios:
//   flag 0  lumocon with the debug flag 0 (no trace at all),
//   flag 1  lumocon with the debug flag 1 and no breakpoint (the script is a
//           project source, so every command also updates where_text),
//   floor   a bare interpreter with an empty object trace (Tcl_CreateObjTrace,
//           level 256, flags 0, as the shell installs its own): what Tcl's
//           trace mechanism itself costs.
// Workloads: a loop of small commands, and a growing list passed to a
// command each round (no ensembles), where a trace that turned arguments
// into strings would be quadratic. Then the round trip of one step: a stop,
// its report and the next step, over the real link.
// Usage: lumo_trace_bench ?ITERATIONS? ?REPEATS?
#include "peer.h"

#include <tcl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <vector>
#include <string>

using namespace lumo_ide;

namespace
{

// The loops time themselves, so start-up and the link do not count.
std::string list_script(long iterations)
{
    return "proc work {n} {\n"
           "    set l {}\n"
           "    for {set i 0} {$i < $n} {incr i} {\n"
           "        lappend l $i\n"
           "        llength $l\n"
           "    }\n"
           "    return [llength $l]\n"
           "}\n"
           "set t0 [clock microseconds]\n"
           "work " +
           std::to_string(iterations / 5) +
           "\n"
           "puts [expr {[clock microseconds] - $t0}]\n";
}

std::string loop_script(long iterations)
{
    return "proc work {n} {\n"
           "    set total 0\n"
           "    for {set i 0} {$i < $n} {incr i} {\n"
           "        set x [expr {$i * 2}]\n"
           "        incr total $x\n"
           "        if {$x % 3 == 0} { set y $x }\n"
           "    }\n"
           "    return $total\n"
           "}\n"
           "set t0 [clock microseconds]\n"
           "work " +
           std::to_string(iterations) +
           "\n"
           "puts [expr {[clock microseconds] - $t0}]\n";
}

int empty_trace(ClientData, Tcl_Interp *, int, const char *, Tcl_Command, int, Tcl_Obj *const[])
{
    return TCL_OK;
}

// Microseconds the script reported, or -1. The same file, evaluated the way
// lumocon evaluates it, with the puts turned into a variable.
long floor_run(const std::string &floor_path)
{
    Tcl_Interp *interp = Tcl_CreateInterp();
    Tcl_Init(interp);
    Tcl_CreateObjTrace(interp, 256, 0, empty_trace, nullptr, nullptr);
    long elapsed = -1;
    if (Tcl_EvalFile(interp, floor_path.c_str()) == TCL_OK)
        elapsed = std::atol(Tcl_GetVar(interp, "elapsed", TCL_GLOBAL_ONLY));
    Tcl_DeleteInterp(interp);
    return elapsed;
}

long shell_run(const std::string &script_path, const std::string &project, const char *flag)
{
    Peer peer;
    if (!peer.listen()) return -1;
    StartOptions options;
    options.capture_output = true;
    options.null_stdin = true;
    if (!peer.start(shell_path(), {script_path, std::to_string(peer.port()), flag, "0", project},
                    options) ||
        !peer.accept(60000)) {
        std::fprintf(stderr, "cannot start lumocon: %s\n", peer.error().c_str());
        return -1;
    }
    peer.wait_closed(600000);
    if (peer.wait_exit(600000) != 0) {
        std::fprintf(stderr, "lumocon failed: %s\n", peer.stderr_text().c_str());
        return -1;
    }
    return std::atol(peer.stdout_text().c_str());
}

} // namespace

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

struct workload {
    const char *name;
    std::string (*script)(long);
};

int main(int argc, char **argv)
{
    long iterations = argc > 1 ? std::atol(argv[1]) : 100000;
    int repeats = argc > 2 ? std::atoi(argv[2]) : 7;
    Tcl_FindExecutable(argv[0]);
    // The lumocon of this build, unless $LUMOCON or $LUMO_BIN_DIR names one.
    if (!std::getenv("LUMOCON") && !std::getenv("LUMO_BIN_DIR"))
        setenv("LUMOCON", LUMO_BUILT_LUMOCON, 1);

    char dir[] = "/tmp/lumo-trace-bench-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    const workload workloads[] = {
        {"loop of small commands", loop_script},
        {"growing list passed to llength", list_script},
    };
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    };
    std::printf("%ld iterations, %d rounds; ratios are medians over the rounds\n", iterations,
                repeats);
    std::printf("%-32s %10s %10s %10s %10s %10s\n", "workload", "flag0 ms", "flag1 ms", "floor ms",
                "f1/floor", "f1/f0");
    bool failed = false;
    for (const workload &w : workloads) {
        std::string script_path = std::string(dir) + "/work.tcl";
        std::string script = w.script(iterations);
        std::ofstream(script_path) << script;
        std::string floor_path = std::string(dir) + "/floor.tcl";
        std::string floor_script = script;
        floor_script.replace(floor_script.rfind("puts "), 5, "set elapsed ");
        std::ofstream(floor_path) << floor_script;
        std::string project = write_project_file({script_path});
        // The three runs of a round follow each other closely, so the ratios
        // of one round share the machine's load of the moment.
        long best[3] = {-1, -1, -1};
        std::vector<double> to_floor, to_flag0;
        auto keep = [](long &slot, long value) {
            if (value >= 0 && (slot < 0 || value < slot)) slot = value;
        };
        for (int r = 0; r < repeats; ++r) {
            long flag0 = shell_run(script_path, project, "0");
            long flag1 = shell_run(script_path, project, "1");
            long floor = floor_run(floor_path);
            keep(best[0], flag0);
            keep(best[1], flag1);
            keep(best[2], floor);
            if (flag0 > 0 && flag1 > 0 && floor > 0) {
                to_floor.push_back(static_cast<double>(flag1) / floor);
                to_flag0.push_back(static_cast<double>(flag1) / flag0);
            }
        }
        std::remove(project.c_str());
        std::remove(script_path.c_str());
        std::remove(floor_path.c_str());
        if (to_floor.empty()) {
            std::fprintf(stderr, "a run of \"%s\" failed\n", w.name);
            failed = true;
            continue;
        }
        std::printf("%-32s %10.3f %10.3f %10.3f %10.2f %10.2f\n", w.name, best[0] / 1000.0,
                    best[1] / 1000.0, best[2] / 1000.0, median(to_floor), median(to_flag0));
    }
    std::printf("(target: flag 1 / floor within 1.5)\n");
    int steps = iterations >= 10000 ? 1000 : 50;
    double step = step_round_trip(dir, steps);
    if (step < 0) {
        std::fprintf(stderr, "the step round trip failed\n");
        failed = true;
    } else {
        std::printf("step round trip (signal, stop, report; %d steps): %.3f ms\n", steps,
                    step / 1000.0);
    }
    std::remove(dir);
    if (failed) return 1;
    return 0;
}
