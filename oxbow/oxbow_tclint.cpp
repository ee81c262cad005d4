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
const Var *globalVar(Tcl_Interp *interp, Tcl_Obj *name)
{
    auto *ns = reinterpret_cast<Namespace *>(Tcl_GetGlobalNamespace(interp));
    Tcl_HashEntry *entry = Tcl_FindHashEntry(&ns->varTable.table, reinterpret_cast<char *>(name));
    if (entry == nullptr) {
        return nullptr;
    }
    return &reinterpret_cast<const VarInHash *>(reinterpret_cast<const char *>(entry) -
                                                offsetof(VarInHash, entry))
                ->var;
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
    constexpr int special = VAR_ARRAY | VAR_LINK | VAR_ALL_TRACES | VAR_DEAD_HASH;
    return var != nullptr && (var->flags & special) == 0 && var->value.objPtr == value;
}
