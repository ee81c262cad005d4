// Tcl's internals used by oxbow: a look into the global variable table
// (see oxbow_tclint.h and, for why, Gdbm_SetErrno in oxbow_errno.cpp).
#include "oxbow_tclint.h"

#include <tclInt.h>

#include <cstddef>

namespace
{

bool matched = false; // the running Tcl is the compile-time release
bool wanted = true;   // tests may turn the internals off

// The global variable of that name, if the global table holds it.
Var *globalVar(Tcl_Interp *interp, Tcl_Obj *name)
{
    auto *ns = reinterpret_cast<Namespace *>(Tcl_GetGlobalNamespace(interp));
    Tcl_HashEntry *entry = Tcl_FindHashEntry(&ns->varTable.table, reinterpret_cast<char *>(name));
    if (entry == nullptr) {
        return nullptr;
    }
    return &reinterpret_cast<VarInHash *>(reinterpret_cast<char *>(entry) -
                                          offsetof(VarInHash, entry))
                ->var;
}

// A plain scalar (no array, link or trace, still in its table) holding
// exactly `value`.
bool plainHolding(const Var *var, Tcl_Obj *value)
{
    constexpr int special = VAR_ARRAY | VAR_LINK | VAR_ALL_TRACES | VAR_DEAD_HASH;
    return (var->flags & special) == 0 && var->value.objPtr == value;
}

} // namespace

bool Gdbm_TclInternalsMatch(int major, int minor, int patchLevel)
{
    return major == TCL_MAJOR_VERSION && minor == TCL_MINOR_VERSION &&
           patchLevel == TCL_RELEASE_SERIAL;
}

void Gdbm_CheckTclInternals()
{
    int major = 0;
    int minor = 0;
    int patchLevel = 0;
    int type = 0;
    Tcl_GetVersion(&major, &minor, &patchLevel, &type);
    matched = Gdbm_TclInternalsMatch(major, minor, patchLevel);
}

bool Gdbm_TclInternalsUsable()
{
    return matched && wanted;
}

void Gdbm_UseTclInternals(bool use)
{
    wanted = use;
}

bool Gdbm_GlobalScalarHolds(Tcl_Interp *interp, Tcl_Obj *name, Tcl_Obj *value)
{
    if (Tcl_InterpDeleted(interp)) {
        return false;
    }
    const Var *var = globalVar(interp, name);
    return var != nullptr && plainHolding(var, value);
}

Gdbm_HeldVar *Gdbm_HoldGlobalVar(Tcl_Interp *interp, Tcl_Obj *name)
{
    if (!Gdbm_TclInternalsUsable() || Tcl_InterpDeleted(interp)) {
        return nullptr;
    }
    Var *var = globalVar(interp, name);
    if (var == nullptr || !TclIsVarInHash(var) || TclIsVarDeadHash(var)) {
        return nullptr;
    }
    VarHashRefCount(var)++;
    return reinterpret_cast<Gdbm_HeldVar *>(var);
}

// As Tcl drops an upvar link's reference to its target.
void Gdbm_ReleaseHeldVar(Gdbm_HeldVar *held)
{
    Var *var = reinterpret_cast<Var *>(held);
    VarHashRefCount(var)--;
    TclCleanupVar(var, nullptr);
}

bool Gdbm_HeldVarHolds(const Gdbm_HeldVar *held, Tcl_Obj *value)
{
    return matched && wanted && plainHolding(reinterpret_cast<const Var *>(held), value);
}
