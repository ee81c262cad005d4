// What the debugger trace costs. Runs one command-heavy loop three ways and
// prints the times and their ratios:
//   flag 0  lumocon with the debug flag 0 (no trace at all),
//   flag 1  lumocon with the debug flag 1 and no breakpoint (the script is a
//           project source, so every command also updates where_text),
//   floor   a bare interpreter with an empty Tcl_CreateTrace trace: what
//           Tcl's trace mechanism itself costs.
// Usage: lumo_trace_bench ?ITERATIONS? ?REPEATS?
#include "peer.h"

#include <tcl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>
#include <string>

using namespace lumo_ide;

namespace {

// The loop times itself, so start-up and the link do not count.
std::string loop_script(long iterations) {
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
           "work " + std::to_string(iterations) + "\n"
           "puts [expr {[clock microseconds] - $t0}]\n";
}

void empty_trace(ClientData, Tcl_Interp *, int, char *, Tcl_CmdProc *, ClientData, int,
                 const char *[]) {}

// Microseconds the script reported, or -1. The same file, evaluated the way
// lumocon evaluates it, with the puts turned into a variable.
long floor_run(const std::string &floor_path) {
    Tcl_Interp *interp = Tcl_CreateInterp();
    Tcl_Init(interp);
    Tcl_CreateTrace(interp, 256, empty_trace, nullptr);
    long elapsed = -1;
    if (Tcl_EvalFile(interp, floor_path.c_str()) == TCL_OK)
        elapsed = std::atol(Tcl_GetVar(interp, "elapsed", TCL_GLOBAL_ONLY));
    Tcl_DeleteInterp(interp);
    return elapsed;
}

long shell_run(const std::string &script_path, const std::string &project, const char *flag) {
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

}  // namespace

int main(int argc, char **argv) {
    long iterations = argc > 1 ? std::atol(argv[1]) : 100000;
    int repeats = argc > 2 ? std::atoi(argv[2]) : 7;
    Tcl_FindExecutable(argv[0]);
    // The lumocon of this build, unless $LUMOCON or $LUMO_BIN_DIR names one.
    if (!std::getenv("LUMOCON") && !std::getenv("LUMO_BIN_DIR")) setenv("LUMOCON", LUMO_BUILT_LUMOCON, 1);

    char dir[] = "/tmp/lumo-trace-bench-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    std::string script_path = std::string(dir) + "/loop.tcl";
    std::string script = loop_script(iterations);
    std::ofstream(script_path) << script;
    std::string floor_path = std::string(dir) + "/floor.tcl";
    std::string floor_script = script;
    floor_script.replace(floor_script.rfind("puts "), 5, "set elapsed ");
    std::ofstream(floor_path) << floor_script;
    std::string project = write_project_file({script_path});

    // The three runs of a round follow each other closely, so the ratios of
    // one round share the machine's load of the moment; the median over the
    // rounds is what gets reported, beside the best times.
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
    std::remove(dir);
    if (to_floor.empty()) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    };
    // About five traced commands per iteration: for's incr, then expr, set,
    // incr and if (and set every third time).
    std::printf("loop of %ld iterations (about %ld traced commands), %d rounds\n", iterations,
                iterations * 16 / 3, repeats);
    std::printf("  best times\n");
    std::printf("    lumocon, debug flag 0:        %9.3f ms\n", best[0] / 1000.0);
    std::printf("    lumocon, debug flag 1:        %9.3f ms\n", best[1] / 1000.0);
    std::printf("    bare Tcl, empty trace:        %9.3f ms\n", best[2] / 1000.0);
    std::printf("  ratios (median over rounds)\n");
    std::printf("    flag 1 / empty-trace floor:   %9.2f  (target 1.5)\n", median(to_floor));
    std::printf("    flag 1 / flag 0:              %9.2f\n", median(to_flag0));
    return 0;
}
