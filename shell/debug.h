// Debugger engine: the execution trace that decides where the script stops,
// and the command loop served while it is stopped. The engine's state is the
// interpreter's debug_engine (debug_engine.h).
//
// The seam: every stop goes through decide_stop (whether the command about
// to run stops, from its position and the link) and stop_and_serve (the
// report and the IDE's commands until one resumes the script). A new kind of
// stop (an error, a watched variable, a return value) calls stop_and_serve
// with its own cause; a new way to step sets the engine's step state before
// serve_ide returns.
#ifndef LUMO_SHELL_DEBUG_H
#define LUMO_SHELL_DEBUG_H

#include "debug_engine.h"

#include <tcl.h>

#include <string>

// The execution trace, installed by app_init with Tcl_CreateObjTrace (level
// 256, flags 0: every command is traced and inline compilation is off) when
// the debug flag is 1. Called by Tcl before every command. It never reads the
// arguments (an object trace leaves them as they are, where a string trace
// would give each one a string form) and always returns TCL_OK.
// client_data is the interpreter's debug_engine (nullptr: engine_of(interp)).
// A C++ exception from the trace's work (a stop serves the IDE) fails the
// command about to run with "internal error: <reason>" (lumo/no_throw.h's
// GuardCommand; on the normal path the guard costs one test of a pointer).
int debug_trace_proc(ClientData client_data, Tcl_Interp *interp, int level, const char *command,
                     Tcl_Command token, int objc, Tcl_Obj *const objv[]) noexcept;

// Installs the debugger in the interpreter, for its engine: the full trace
// (debug_trace_proc for every command), or the fast path of shell_tclint.h,
// which traces only where breakpoints are and switches to the full trace for
// steps, pauses and whatever it cannot follow.
void install_debug_trace(Tcl_Interp *interp);

// Evaluates the script file (Tcl_EvalFile) as the debugger's main script.
int debug_eval_file(Tcl_Interp *interp, const char *path);

// What the trace knows of the command about to run.
struct command_position {
    Tcl_Obj *frame = nullptr;   // its frame description (an `info frame` list), borrowed
    const char *file = nullptr; // the normalised file of a source frame, else nullptr
    int line = 0;               // its line in that file
    bool in_project = false;    // file is a project source
    int level = 0;              // the trace's nesting level
    // The breakpoint there has options that decided against stopping
    // (debug_conditions.h).
    bool breakpoint_declined = false;
};

// Why the script stops. A watchpoint or an error stop (own) also gives the
// report a STOP section saying why.
enum class stop_cause { step, breakpoint, pause, run_to_cursor, own };

// Whether the command stops, given the kind of a header that arrived on the
// link meanwhile (LINK_NO_HEADER when none). Consumes what a stop consumes:
// a reached step level, a reached run-to-cursor target, a pause.
bool decide_stop(debug_engine &engine, const command_position &position, int link_kind,
                 stop_cause &cause);

// Decides and, when it stops, serves the stop at a command whose frame
// description is frame (borrowed). A negative level is the trace's own
// count, to which the fast path adds what the full trace would count.
void consider_position(debug_engine &engine, Tcl_Interp *interp, Tcl_Obj *frame, int level);

// Reports a stop at the command about to run (frame is its description) and
// serves the IDE until it resumes the script; level is the command's nesting
// level, from which a step over or out takes its target. The scripts run
// meanwhile see the stopped command's variable frame and never reach the
// trace; afterwards the result, errorInfo and errorCode are as they were.
// why is the STOP section's text ("" for none); a procedure's return value
// captured since the last stop goes into the RETURN section.
void stop_and_serve(debug_engine &engine, Tcl_Interp *interp, int level, Tcl_Obj *frame,
                    stop_cause cause, const std::string &why = "");

// Stops the script at the command that runs now, for a reason of its own
// rather than the trace's (a watchpoint hit, an error: debug_watch.h,
// debug_errors.h), even where the trace does not run: the stop report
// carries `why` as its STOP section. level is the command's nesting level as
// the trace counts it (0: the level of the last command traced). Does
// nothing while the debugger itself is stopped or where the interpreter has
// no command frame.
void stop_for(Tcl_Interp *interp, const std::string &why, int level = 0);

// The frame description of the stop in progress (nullptr when the script
// runs), borrowed.
Tcl_Obj *stopped_frame();

#endif
