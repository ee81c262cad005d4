// Breakpoint options: a breakpoint's condition, hit condition and log
// message, given by the IDE (BREAKPOINT_OPTIONS, lumo/link_protocol.h) and
// decided here at every hit, so that a breakpoint whose condition is false
// costs an expression, not a stop and a round trip to the IDE.
#ifndef LUMO_SHELL_DEBUG_CONDITIONS_H
#define LUMO_SHELL_DEBUG_CONDITIONS_H

#include "debug_error_vars.h"
#include "debug_frame.h"
#include "debug_watch.h"

#include <tcl.h>

#include <map>
#include <string>
#include <vector>

class debug_engine;

// What the options decided for a pass over the breakpoint's line.
enum class hit_verdict { stop, pass, error };

struct breakpoint_condition {
    std::string id;        // the IDE's number for the breakpoint
    held condition;        // an expression; none when absent
    char hit_operator = 0; // 0 (none), '=' (==), 'g' (>=), '>' or '%'
    long hit_count = 0;    // the N of the hit condition
    // The log message: literal text, and expressions between braces.
    struct log_piece {
        std::string text;
        held expression;
    };
    std::vector<log_piece> log;
    bool has_log = false;
    long hits = 0; // passes whose condition held
    // The pass in progress: its level, its first command and its verdict.
    struct {
        bool started = false;
        int level = 0;
        command_key first;
        long first_offset = -1; // of a fragment's command (tclint_pass_place)
        hit_verdict verdict = hit_verdict::stop;
        std::string error;
    } pass;
};

// The options' part of the engine's state.
struct breakpoint_condition_state {
    // The IDE gave options (at least an empty list): stop reports carry the
    // HIT section.
    bool asked = false;
    // By normalised file name, then line.
    std::map<std::string, std::map<int, breakpoint_condition>, std::less<>> by_file;
    // The options that decided the command about to run (nullptr: none).
    const breakpoint_condition *decided = nullptr;
    // The script's errorInfo and errorCode, kept around the evaluations.
    error_vars_watch error_vars;
};

// Serves a BREAKPOINT_OPTIONS message while stopped; returns the reply.
std::string serve_breakpoint_options(debug_engine &engine, Tcl_Interp *interp,
                                     const std::string &payload);

// The project file's BREAKPOINT_OPTIONS element: a list of option lists, for
// breakpoints the project file set. Items that do not read are left out.
void set_breakpoint_options(debug_engine &engine, const char *list);

// Drops the options of lines that no longer have a breakpoint.
void prune_breakpoint_options(debug_engine &engine);

// The one decision at a command on a line with a breakpoint (the full trace
// and the fast path both reach it through consider_position): false when the
// breakpoint's options say that this command does not stop. A log message is
// sent to the IDE here. Leaves the stop report's HIT section in
// engine.conditions.decided. level is the trace's nesting level.
bool breakpoint_hit_stops(debug_engine &engine, Tcl_Interp *interp, const char *file, int line,
                          int level);

// The stop report's HIT section for the stop in progress ("" when the IDE
// gave no options); forgets the decision.
std::string take_hit_section(debug_engine &engine);

#endif
