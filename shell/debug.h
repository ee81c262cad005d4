// Debugger engine: the execution trace that decides where the script stops,
// the command loop served while it is stopped, and the engine's
// process-wide state (the lists themselves live in lists.h).
#ifndef LUMO_SHELL_DEBUG_H
#define LUMO_SHELL_DEBUG_H

#include "debug_where.h"

#include <tcl.h>

// The execution trace, installed by app_init with Tcl_CreateObjTrace (level
// 256, flags 0: every command is traced and inline compilation is off) when
// the debug flag is 1. Called by Tcl before every command. It never reads the
// arguments (an object trace leaves them as they are, where a string trace
// would give each one a string form) and always returns TCL_OK.
// A C++ exception from the trace's work (a stop serves the IDE) fails the
// command about to run with "internal error: <reason>" (lumo/no_throw.h's
// GuardCommand; on the normal path the guard costs one test of a pointer).
int debug_trace_proc(ClientData client_data, Tcl_Interp *interp, int level, const char *command,
                     Tcl_Command token, int objc, Tcl_Obj *const objv[]) noexcept;

// Installs debug_trace_proc in the interpreter.
void install_debug_trace(Tcl_Interp *interp);

// The pending run-to-cursor target.
struct run_to_cursor_record {
    int pending;           // boolean; initially 0
    char *normalised_file; // "file normalize" in the script's interpreter; malloc'd or nullptr
    int line;
};
extern struct run_to_cursor_record run_to_cursor_target;

// How execution proceeds: DEBUG_RUN (initially), DEBUG_STEP_INTO,
// DEBUG_STEP_OVER, DEBUG_STEP_OUT or DEBUG_RUN_TO_CURSOR.
extern int step_mode;

// Target nesting level of a step over or step out; 0 means none. The first
// source frame traced at that level or shallower reaches it. Every stop
// disarms it, so only a step over or step out leaves one armed.
extern int step_level;

// where_text, the position of the last command of a project source, is in
// debug_where.h.

#endif
