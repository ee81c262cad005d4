// The release check behind kova_tclint.h, the lookup of Tcl's numeric
// value types, the interpreter's trace list, and the script variable held
// in place.
#include "kova_tclint.h"

#include <cstring>

#include <tclInt.h>

std::atomic<const Tcl_ObjType *> kovaTclIntType{nullptr};
std::atomic<const Tcl_ObjType *> kovaTclDoubleType{nullptr};
std::atomic<const Tcl_ObjType *> kovaTclWideIntType{nullptr};
std::atomic<const Tcl_ObjType *> kovaTclBignumType{nullptr};

namespace
{

// No value has this type: the reads fail on it and callers take the
// public routines.
const Tcl_ObjType noForm = {"kova-no-form", nullptr, nullptr, nullptr, nullptr};

std::atomic<bool> matched{false}; // the running Tcl is the compile-time release
std::atomic<bool> checked{false};
std::atomic<bool> wanted{true}; // tests may turn the internals off

// Tcl's type of that name, or noForm (also when Tcl has none of the name).
const Tcl_ObjType *lookUp(const char *name, bool usable)
{
    const Tcl_ObjType *type = usable ? Tcl_GetObjType(name) : nullptr;
    return type != nullptr ? type : &noForm;
}

void storeTypes()
{
    bool usable = Kova_TclInternalsUsable();
    kovaTclIntType.store(lookUp("int", usable), std::memory_order_relaxed);
    kovaTclDoubleType.store(lookUp("double", usable), std::memory_order_relaxed);
    kovaTclWideIntType.store(lookUp("wideInt", usable), std::memory_order_relaxed);
    kovaTclBignumType.store(lookUp("bignum", usable), std::memory_order_relaxed);
}

} // namespace

bool Kova_TclInternalsMatch(int major, int minor, int patchLevel)
{
    return major == TCL_MAJOR_VERSION && minor == TCL_MINOR_VERSION &&
           patchLevel == TCL_RELEASE_SERIAL;
}

void Kova_CheckTclInternals()
{
    int major = 0;
    int minor = 0;
    int patchLevel = 0;
    int type = 0;
    Tcl_GetVersion(&major, &minor, &patchLevel, &type);
    matched.store(Kova_TclInternalsMatch(major, minor, patchLevel));
    checked.store(true);
    storeTypes();
}

bool Kova_TclInternalsUsable()
{
    if (!checked.load()) {
        Kova_CheckTclInternals();
    }
    return matched.load() && wanted.load();
}

void Kova_UseTclInternals(bool use)
{
    wanted.store(use);
    storeTypes();
}

const Tcl_ObjType *Kova_TclTypeSlow(std::atomic<const Tcl_ObjType *> &cache)
{
    Kova_CheckTclInternals();
    return cache.load(std::memory_order_relaxed);
}

bool Kova_TclInterpTraced(Tcl_Interp *interp)
{
    if (!Kova_TclInternalsUsable()) {
        return true;
    }
    const Interp *iPtr = reinterpret_cast<const Interp *>(interp);
    return iPtr->tracePtr != nullptr && (iPtr->flags & INTERP_TRACE_IN_PROGRESS) == 0;
}

Kova_TclTracesQuiet::Kova_TclTracesQuiet(Tcl_Interp *interp) : interp_(interp), quieted_(false)
{
    if (!Kova_TclInternalsUsable()) {
        return;
    }
    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    if (iPtr->tracePtr != nullptr && (iPtr->flags & INTERP_TRACE_IN_PROGRESS) == 0) {
        iPtr->flags |= INTERP_TRACE_IN_PROGRESS;
        quieted_ = true;
    }
}

Kova_TclTracesQuiet::~Kova_TclTracesQuiet()
{
    if (quieted_) {
        reinterpret_cast<Interp *>(interp_)->flags &= ~INTERP_TRACE_IN_PROGRESS;
    }
}

int Kova_EvalBody(Tcl_Interp *interp, Tcl_Obj *script, int word)
{
    if (word < 0 || !Kova_TclInternalsUsable() || tclIntStubsPtr == nullptr) {
        return Tcl_EvalObjEx(interp, script, 0);
    }
    Interp *iPtr = reinterpret_cast<Interp *>(interp);
    return TclEvalObjEx(interp, script, 0, iPtr->cmdFramePtr, word);
}

// ---- the script variable

namespace
{

// Whether the name is looked up as a plain variable of the current frame or
// namespace: no namespace qualifier and no array element syntax.
bool plainName(Tcl_Obj *name)
{
    const char *text = Tcl_GetString(name);
    return strstr(text, "::") == nullptr && strchr(text, '(') == nullptr;
}

// No variable resolver can step in between a name and the frame's tables.
bool noResolvers(const Interp *iPtr)
{
    return iPtr->resolverPtr == nullptr && iPtr->varFramePtr->nsPtr->varResProc == nullptr;
}

} // namespace

Kova_ScriptVar::~Kova_ScriptVar()
{
    if (held_ != nullptr) {
        release();
    }
}

// The held variable is still the one the name leads to: the same frame
// (its compiled locals are fixed, and the variable keeps its entry in the
// frame's or namespace's table), not deleted with its table, not turned
// into a link by upvar, global or variable, and no resolver since.
bool Kova_ScriptVar::stillLeadsTo(Tcl_Interp *interp) const
{
    const Interp *iPtr = reinterpret_cast<const Interp *>(interp);
    const Var *var = static_cast<const Var *>(held_);
    return iPtr->varFramePtr == frame_ && (var->flags & (VAR_DEAD_HASH | VAR_LINK)) == 0 &&
           noResolvers(iPtr) && !Tcl_InterpDeleted(interp);
}

// Drops the hold as Tcl drops a reference to a variable in a table: one
// left undefined and unwatched, and referred to by nothing else, leaves its
// table (or is freed, when its table is gone already).
void Kova_ScriptVar::release()
{
    Var *var = static_cast<Var *>(held_);
    held_ = nullptr;
    VarHashRefCount(var)--;
    if (TclIsVarUndefined(var) && !TclIsVarTraced(var) &&
        VarHashRefCount(var) == (TclIsVarDeadHash(var) ? 0 : 1)) {
        if (TclIsVarDeadHash(var)) {
            ckfree(var);
        } else {
            Tcl_DeleteHashEntry(&reinterpret_cast<VarInHash *>(var)->entry);
        }
    }
}

// Whether a variable the name's lookup makes may be held.
bool Kova_ScriptVar::mayHold(Tcl_Interp *interp) const
{
    return !byName_ && Kova_TclInternalsUsable() && tclIntStubsPtr != nullptr && plainName(name_) &&
           noResolvers(reinterpret_cast<Interp *>(interp));
}

// Holds the variable the lookup found if the lookup made it: in a table,
// with nothing else referring to it (a link target has more references).
void Kova_ScriptVar::holdIfMade(Tcl_Interp *interp, void *found, void *array)
{
    Var *var = static_cast<Var *>(found);
    if (array == nullptr && var->flags == VAR_IN_HASHTABLE && VarHashRefCount(var) == 1 &&
        TclIsVarUndefined(var)) {
        VarHashRefCount(var)++;
        held_ = var;
        frame_ = reinterpret_cast<Interp *>(interp)->varFramePtr;
    }
}

void Kova_ScriptVar::prepare(Tcl_Interp *interp)
{
    // The lookup of a setting, which finds the variable or makes it
    // undefined (invisible to scripts, and removed again if never set); a
    // failure leaves the result alone and the setting goes by name.
    if (held_ != nullptr || !mayHold(interp)) {
        return;
    }
    Var *array = nullptr;
    Var *var = TclObjLookupVar(interp, name_, nullptr, 0, "set", 1, 1, &array);
    if (var != nullptr) {
        holdIfMade(interp, var, array);
    }
}

int Kova_ScriptVar::set(Tcl_Interp *interp, Tcl_Obj *value)
{
    int code = setValue(interp, value);
    wasSet_ = wasSet_ || code == TCL_OK;
    return code;
}

int Kova_ScriptVar::setValue(Tcl_Interp *interp, Tcl_Obj *value)
{
    if (held_ != nullptr) {
        if (stillLeadsTo(interp)) {
            return TclPtrSetVar(interp, static_cast<Tcl_Var>(held_), nullptr, name_, nullptr, value,
                                TCL_LEAVE_ERR_MSG)
                       ? TCL_OK
                       : TCL_ERROR;
        }
        release();
        byName_ = true;
    }
    if (!mayHold(interp)) {
        return Tcl_ObjSetVar2(interp, name_, nullptr, value, TCL_LEAVE_ERR_MSG) ? TCL_OK
                                                                                : TCL_ERROR;
    }
    // What Tcl_ObjSetVar2 does, in its two steps.
    Var *array = nullptr;
    Var *var = TclObjLookupVar(interp, name_, nullptr, TCL_LEAVE_ERR_MSG, "set", 1, 1, &array);
    if (var == nullptr) {
        return TCL_ERROR;
    }
    holdIfMade(interp, var, array);
    return TclPtrSetVar(interp, reinterpret_cast<Tcl_Var>(var), reinterpret_cast<Tcl_Var>(array),
                        name_, nullptr, value, TCL_LEAVE_ERR_MSG)
               ? TCL_OK
               : TCL_ERROR;
}

void Kova_ScriptVar::unset(Tcl_Interp *interp)
{
    if (!wasSet_) {
        if (held_ != nullptr) {
            release();
        }
        return;
    }
    if (held_ != nullptr) {
        if (stillLeadsTo(interp)) {
            // What Tcl_UnsetVar2 does once it found the variable, which it
            // also cleans up.
            Var *var = static_cast<Var *>(held_);
            held_ = nullptr;
            VarHashRefCount(var)--;
            TclPtrUnsetVar(interp, reinterpret_cast<Tcl_Var>(var), nullptr, name_, nullptr, 0);
            return;
        }
        release();
    }
    Tcl_UnsetVar2(interp, Tcl_GetString(name_), nullptr, 0);
}
