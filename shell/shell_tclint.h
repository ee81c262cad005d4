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

// The interpreter's flag that makes it skip every execution trace.
bool tclint_traces_skipped(Tcl_Interp *interp);
void tclint_skip_traces(Tcl_Interp *interp, bool skip);

#endif
