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

// A global variable kept alive by a reference, as Tcl's own upvar links keep
// their targets: unset leaves it in the table, undefined, and the
// interpreter's deletion marks it dead, so the pointer stays valid (and
// keeps naming that variable) until released. Scripts see no difference.
struct Gdbm_HeldVar;
// The global variable `name`, now held; null when it does not exist or the
// internals are not usable.
Gdbm_HeldVar *Gdbm_HoldGlobalVar(Tcl_Interp *interp, Tcl_Obj *name);
// Drops the reference; frees the variable when nothing else keeps it.
void Gdbm_ReleaseHeldVar(Gdbm_HeldVar *var);
// Gdbm_GlobalScalarHolds for a held variable, without the lookup by name;
// false whenever the internals are not usable.
bool Gdbm_HeldVarHolds(const Gdbm_HeldVar *var, Tcl_Obj *value);

#endif // OXBOW_TCLINT_H
