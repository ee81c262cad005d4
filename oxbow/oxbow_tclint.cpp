// GDBM_ERRNO: an ordinary global variable, written on every outcome, so that
// scripts may trace, unset or overwrite it.
//
// Almost every outcome is a success that writes 0 over the 0 already there.
// When no trace watches the variable and it still holds the very 0 written
// last, that write can be seen by nobody, and a variable lookup by name
// would cost more than the gdbm call behind a fetch; so the global variable
// table is looked into directly (Tcl's internal headers describe it) and
// the write is left out. Every other case goes through Tcl_ObjSetVar2.
#include "oxbow.h"

#include <tclInt.h>

#include <cstddef>

namespace {

// The global variable of that name, if the global table holds it.
const Var *globalVar(Tcl_Interp *interp, Tcl_Obj *name) {
    auto *ns = reinterpret_cast<Namespace *>(Tcl_GetGlobalNamespace(interp));
    Tcl_HashEntry *entry = Tcl_FindHashEntry(&ns->varTable.table, reinterpret_cast<char *>(name));
    if (entry == nullptr) {
        return nullptr;
    }
    return &reinterpret_cast<const VarInHash *>(reinterpret_cast<const char *>(entry) -
                                                offsetof(VarInHash, entry))
                ->var;
}

// True when writing `value` to the variable would change nothing anyone
// can observe: a plain scalar, untraced, holding that same value object.
bool unchanged(Tcl_Interp *interp, Tcl_Obj *name, Tcl_Obj *value) {
    if (Tcl_InterpDeleted(interp)) {
        return false;
    }
    const Var *var = globalVar(interp, name);
    constexpr int special = VAR_ARRAY | VAR_LINK | VAR_ALL_TRACES | VAR_DEAD_HASH;
    return var != nullptr && (var->flags & special) == 0 && var->value.objPtr == value;
}

}  // namespace

// The name and the common "0" are made once per thread (Tcl values belong
// to the thread that made them).
void Gdbm_SetErrno(Tcl_Interp *interp, int code) {
    static thread_local Tcl_Obj *name = nullptr;
    static thread_local Tcl_Obj *zero = nullptr;
    if (name == nullptr) {
        name = Tcl_NewStringObj("GDBM_ERRNO", -1);
        Tcl_IncrRefCount(name);
        zero = Tcl_NewIntObj(0);
        Tcl_IncrRefCount(zero);
    }
    if (code == 0 && unchanged(interp, name, zero)) {
        return;
    }
    Tcl_ObjSetVar2(interp, name, nullptr, code == 0 ? zero : Tcl_NewIntObj(code), TCL_GLOBAL_ONLY);
}
