// The one door to Tcl's internals in the shell: everything that needs Tcl's
// private headers (the interpreter's current command frame, its trace flag)
// is behind these functions, and only shell_tclint.cpp includes them.
//
// The internals were written against the Tcl release the build compiles
// with (its tcl.h version). The shell checks the running Tcl once at
// start-up (tclint_check_release, or the first tclint_usable); on any other
// release the internals are left unused and debug_frame.cpp takes the
// public-API path (`info frame` through its command procedure) instead.
#ifndef LUMO_SHELL_SHELL_TCLINT_H
#define LUMO_SHELL_SHELL_TCLINT_H

#include <tcl.h>

#include <string>
#include <vector>

// Compares the running Tcl with the release the internals were compiled for
// and records the outcome (process-wide).
void tclint_check_release();
// The outcome of the check (made now if it was not made yet), unless the
// tests turned the internals off.
bool tclint_usable();
// Exact major.minor.patch match with the compile-time release.
bool tclint_release_matches(int major, int minor, int patch_level);
// For tests: forces the public path (false) or the checked outcome (true).
void tclint_use(bool use);

// The rest is only valid when tclint_usable().

// Whether the interpreter is running a command that has a command frame.
bool tclint_has_command_frame(Tcl_Interp *interp);

// The `info frame` description of the current frame built directly from it,
// with one reference held for the caller; nullptr when the frame is one the
// fast path does not build (only bytecode frames of the global level, named
// procedures and evals are), so that `info frame` must be asked.
Tcl_Obj *tclint_frame_description(Tcl_Interp *interp);

// The current command frame and the place in its code (the bytecode pc, or
// the command's text for other frames); both null without a frame.
void tclint_command_place(Tcl_Interp *interp, const void **frame, const void **place);

// The same for telling the passes over a breakpoint line apart: for a
// command of bytecode, its frame and where it starts in the frame's source
// (*offset, with *place null); a command run as a fragment of an older
// frame's bytecode (a script of its own, new at each round, after a switch
// to the full trace) is placed in that frame. *offset is -1 for others.
void tclint_pass_place(Tcl_Interp *interp, const void **frame, const void **place, long *offset);

// The interpreter's flag that makes it skip every execution trace.
bool tclint_traces_skipped(Tcl_Interp *interp);
void tclint_skip_traces(Tcl_Interp *interp, bool skip);

// ---- The fast debug path: no interpreter-wide trace while code without
// breakpoints runs, so that Tcl compiles and runs its bytecode as without a
// debugger.
//
// - A procedure whose body holds a breakpoint line (found from Tcl's body
//   locations) runs through a wrapper: its body is compiled without inlining,
//   so every command is an invocation, and a trace that leaves inlining alone
//   (TCL_ALLOW_INLINE_COMPILATION) exists while it runs. `proc` is wrapped so
//   that later definitions are caught.
// - A file with breakpoints in its top level runs with that trace and
//   without inlining (`source` is wrapped; the main script through
//   tclint_fast_run_file).
// - Whatever the scan of a breakpoint's file cannot prove (a breakpoint in a
//   word that some command may keep and run later: TclOO, `apply`, `after`,
//   bindings, ...) switches the session to the full trace (flags 0) for
//   good; a step, a pause, or a change of breakpoints switches to it until
//   a continue. Frames that were running inlined bytecode then run their
//   remaining commands as fragments, which the frame description maps back
//   to their file and line; step levels count the levels the full trace
//   would; after a call returns into such a frame, the commands that take its
//   result are considered as the full trace would.
// - A continue goes back to the fast path once no code with breakpoints runs
//   (and, after a change of breakpoints, no procedure running holds one):
//   when nothing else moved Tcl's compile epoch, it is set back, so the
//   inlined bytecode is valid again and nothing is compiled twice.
// - A pause reaches even a loop that invokes nothing: the link's signal marks
//   an asynchronous handler, and a command limit that never triggers keeps
//   Tcl from dropping the per-command check from loops.

class debug_engine;

// Sets the fast path up for the engine's breakpoints, or installs the full
// trace: with LUMO_DEBUG_FULL_TRACE=1, on another Tcl release, or for a
// breakpoint the fast path cannot prove it would reach.
// trace is the engine's trace procedure.
void tclint_debug_install(Tcl_Interp *interp, debug_engine &engine, Tcl_CmdObjTraceProc *trace);

// Evaluates the main script as Tcl_EvalFile does, traced when its top level
// holds breakpoints.
int tclint_debug_eval_file(Tcl_Interp *interp, debug_engine &engine, const char *path);

// Switches the session to the full trace (no-op once it has it). A step
// passes step = true: calls in progress from inlined bytecode then report,
// on their return, the commands the full trace would stop at.
void tclint_debug_go_full(Tcl_Interp *interp, debug_engine &engine, bool step);

// Goes back from the full trace to the fast path (on a continue), unless
// the session must keep the full trace: a breakpoint it cannot reach, or
// breakpoints changed since the wrappers were made and a procedure running
// now holds a new one (it goes back when that procedure ends). Code with
// breakpoints still running goes on under the trace that leaves inlining
// alone. Returns whether it did.
bool tclint_debug_go_fast(Tcl_Interp *interp, debug_engine &engine);

// Whether the command about to run is invoked by the fast copy of a line
// whose condition is compiled in (debug_guard_tclint.h): the condition was
// false there, and the trace passes it by.
bool tclint_debug_in_fast_copy(Tcl_Interp *interp);

// For a step out on the fast path, at a stop of the trace: links done (with
// data0 and data1 as its first words) to run as the evaluation of the
// bytecode running now returns into its caller's bytecode, just before the
// caller's commands that take its result are reported as for a step; or,
// when the caller evaluates commands from text (a file's top level), as
// that bytecode ends. False when there is no caller, or the command is
// nested in braced words compiled in place (its level ends inside this
// bytecode).
bool tclint_debug_finish_fast(Tcl_Interp *interp, debug_engine &engine, Tcl_NRPostProc *done,
                              ClientData data0, ClientData data1);

// For the trace, when the session started on the fast path: arranges the
// report of commands taking the result of the command about to run when
// that command is invoked from inlined bytecode and a step is under way as
// it returns (a step may start inside it).
void tclint_debug_note_call(Tcl_Interp *interp, debug_engine &engine);

// For the full trace, before each command: Tcl puts its interpreter flags
// back as they were after the script of an execution trace (`trace add
// execution`) runs, which drops the flag that keeps it from inlining when
// the full trace came in meanwhile (a pause asked from such a script). The
// flag is set again, with a new compile epoch for what was compiled
// inline in between.
void tclint_debug_keep_full_trace(Tcl_Interp *interp, const debug_engine &engine);

// For the trace that runs with code holding breakpoints, while the script
// runs (no step): whether the command about to run, in bytecode of the
// current compile epoch, is on a line of its file that holds no breakpoint,
// so that nothing about it can stop. False when that is not known.
bool tclint_debug_quiet_command(Tcl_Interp *interp, const debug_engine &engine);

// For the trace that runs with code holding breakpoints: a procedure
// about to be called that holds none is compiled with inlining, as without
// a debugger (the trace keeps Tcl from inlining what it compiles).
void tclint_debug_compile_callee(Tcl_Interp *interp, debug_engine &engine, Tcl_Command token);

// The levels the full trace counts and the interpreter does not: commands
// nested in braced words of inlined commands on the stack.
int tclint_debug_level_adjust(Tcl_Interp *interp);

// Whether a command on the stack will catch an error with this errorCode
// now: a catch or try running, compiled in place or called (debug_errors.h,
// command_handles_error), with the event loop as a boundary.
bool tclint_error_will_be_caught(Tcl_Interp *interp, const std::vector<std::string> &code);

// For the return capture armed while stopped in a procedure (debug_watch.h):
// arranges that the procedure's return is noted (note_wrapped_return) when
// its call runs no leave trace, having started without the full trace.
void tclint_capture_return(Tcl_Interp *interp, debug_engine &engine);

#endif
