// The one door to Tcl's internals in oxbow: everything that needs Tcl's
// private headers is behind these functions, and only oxbow_tclint.cpp
// includes them.
//
// The internals were written against the Tcl release the build compiles
// with (its tcl.h version). Oxbow_Init checks the running Tcl once; when it
// is any other release, the internals are left unused and every caller takes
// the public API path instead.
#ifndef OXBOW_TCLINT_H
#define OXBOW_TCLINT_H

#include <tcl.h>

// Compares the running Tcl with the release the internals were compiled for
// and records the outcome (process-wide; every load asks again, harmlessly).
void Gdbm_CheckTclInternals();
// The outcome of the last check; false before any check.
bool Gdbm_TclInternalsUsable();
// Exact major.minor.patch match with the compile-time release.
bool Gdbm_TclInternalsMatch(int major, int minor, int patchLevel);
// For tests: forces the public path (false) or the checked outcome (true).
void Gdbm_UseTclInternals(bool use);

// True when the global variable `name` is a plain scalar, without traces,
// holding exactly the value object `value`: a write of that same value would
// then be seen by nobody. Only valid when Gdbm_TclInternalsUsable().
bool Gdbm_GlobalScalarHolds(Tcl_Interp *interp, Tcl_Obj *name, Tcl_Obj *value);

// A global variable watched by an unset trace (a C trace: `trace info` does
// not list it): the trace clears the watcher's slot when the variable goes
// (unset, or the interpreter's deletion), before Tcl frees it, so a
// non-null slot always names the live variable. Scripts see no difference.
struct Gdbm_WatchedVar;
// Puts the global scalar `name` in *slot and watches it; leaves *slot null
// when there is no such scalar or the internals are not usable. *slot must
// stay in place until Gdbm_UnwatchVar or the variable goes.
void Gdbm_WatchGlobalVar(Tcl_Interp *interp, Tcl_Obj *name, Gdbm_WatchedVar **slot);
// Removes the watch, if the variable is still there; *slot becomes null.
void Gdbm_UnwatchVar(Tcl_Interp *interp, Tcl_Obj *name, Gdbm_WatchedVar **slot);
// Gdbm_GlobalScalarHolds for a watched variable, without the lookup by
// name; false whenever the internals are not usable.
bool Gdbm_WatchedVarHolds(const Gdbm_WatchedVar *var, Tcl_Obj *value);

// Rewrites the value `obj`, which nothing but its owner holds, to the
// `length` bytes at `bytes` in place: when its string is still `buffer`, a
// buffer of `room` bytes (its NUL aside) that the owner had Tcl allocate,
// and `length` fits. Any other representation of the old value is dropped.
// False, and obj untouched, otherwise and whenever the internals are not
// usable.
bool Gdbm_RefillString(Tcl_Obj *obj, const char *buffer, int room, const char *bytes, int length);

#endif // OXBOW_TCLINT_H
