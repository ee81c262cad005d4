// The release check behind kova_tclint.h, the lookup of Tcl's numeric
// value types and the interpreter's trace list.
#include "kova_tclint.h"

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
