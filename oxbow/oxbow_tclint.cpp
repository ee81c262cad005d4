// Tcl's internals used by oxbow: a look into the global variable table
// (see oxbow_tclint.h and, for why, Gdbm_SetErrno in oxbow_errno.cpp).
#include "oxbow_tclint.h"

#include <tclInt.h>

#include <cstddef>
#include <cstring>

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

// A plain scalar (no array or link, no trace that a write would run, still
// in its table) holding exactly `value`. Unset traces (the watchers' own
// among them) see no write, so they do not count.
bool plainHolding(const Var *var, Tcl_Obj *value)
{
    constexpr int special = VAR_ARRAY | VAR_LINK | VAR_TRACED_READ | VAR_TRACED_WRITE |
                            VAR_TRACED_ARRAY | VAR_DEAD_HASH;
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

namespace
{

// The variable is going (unset, or its interpreter's deletion): Tcl frees it
// after its unset traces ran, so the watcher forgets it here.
char *forgetVar(ClientData slot, Tcl_Interp *, const char *, const char *, int) noexcept
{
    *static_cast<Gdbm_WatchedVar **>(slot) = nullptr;
    return nullptr;
}

constexpr int watchFlags = TCL_GLOBAL_ONLY | TCL_TRACE_UNSETS;

} // namespace

void Gdbm_WatchGlobalVar(Tcl_Interp *interp, Tcl_Obj *name, Gdbm_WatchedVar **slot)
{
    *slot = nullptr;
    if (!Gdbm_TclInternalsUsable() || Tcl_InterpDeleted(interp)) {
        return;
    }
    Var *var = globalVar(interp, name);
    if (var == nullptr || TclIsVarUndefined(var) || (var->flags & (VAR_ARRAY | VAR_LINK)) != 0 ||
        Tcl_TraceVar2(interp, Tcl_GetString(name), nullptr, watchFlags, forgetVar, slot) !=
            TCL_OK) {
        return;
    }
    *slot = reinterpret_cast<Gdbm_WatchedVar *>(var);
}

void Gdbm_UnwatchVar(Tcl_Interp *interp, Tcl_Obj *name, Gdbm_WatchedVar **slot)
{
    if (*slot != nullptr) {
        Tcl_UntraceVar2(interp, Tcl_GetString(name), nullptr, watchFlags, forgetVar, slot);
        *slot = nullptr;
    }
}

bool Gdbm_WatchedVarHolds(const Gdbm_WatchedVar *watched, Tcl_Obj *value)
{
    return matched && wanted && plainHolding(reinterpret_cast<const Var *>(watched), value);
}

bool Gdbm_RefillString(Tcl_Obj *obj, const char *buffer, int room, const char *bytes, int length)
{
    if (!(matched && wanted) || Tcl_IsShared(obj) || obj->bytes != buffer || length > room) {
        return false;
    }
    TclFreeIntRep(obj);
    std::memcpy(obj->bytes, bytes, static_cast<size_t>(length));
    obj->bytes[length] = '\0';
    obj->length = length;
    return true;
}
