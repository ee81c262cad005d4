// GDBM_ERRNO: an ordinary global variable, written on every outcome, so that
// scripts may trace, unset or overwrite it.
//
// Almost every outcome is a success that writes 0 over the 0 already there.
// When no trace watches the variable and it still holds the very 0 written
// last, that write can be seen by nobody, and a variable lookup by name
// would cost more than the gdbm call behind a fetch; so, when the running
// Tcl is the one its internals were written for, the global variable table
// is looked into directly (oxbow_tclint.h) and the write is left out. Every
// other case goes through Tcl_ObjSetVar2.
#include "oxbow.h"
#include "oxbow_tclint.h"

// The name and the common "0" are made once per thread (Tcl values belong
// to the thread that made them).
void Gdbm_SetErrno(Tcl_Interp *interp, int code)
{
    static thread_local Tcl_Obj *name = nullptr;
    static thread_local Tcl_Obj *zero = nullptr;
    if (name == nullptr) {
        name = Tcl_NewStringObj("GDBM_ERRNO", -1);
        Tcl_IncrRefCount(name);
        zero = Tcl_NewIntObj(0);
        Tcl_IncrRefCount(zero);
    }
    if (code == 0 && Gdbm_TclInternalsUsable() && Gdbm_GlobalScalarHolds(interp, name, zero)) {
        return;
    }
    Tcl_ObjSetVar2(interp, name, nullptr, code == 0 ? zero : Tcl_NewIntObj(code), TCL_GLOBAL_ONLY);
}
