// For the extensions' GoogleTests: a real interpreter that the extension's
// code reaches through the stubs table, and faults forced through the
// exception guards' test hook.
#ifndef LUMO_TESTING_H
#define LUMO_TESTING_H

#include <new>
#include <stdexcept>

#include <tcl.h>
#include <lumo/no_throw.h>

extern "C" const TclStubs *tclStubsPtr;

namespace lumo::testing
{

// A new interpreter, with the stubs table pointed at it; null when Tcl
// cannot be required. Call Tcl_FindExecutable once before the first.
inline Tcl_Interp *NewStubbedInterp()
{
    Tcl_Interp *interp = Tcl_CreateInterp();
    ClientData stubs = nullptr;
    if (Tcl_PkgRequireEx(interp, "Tcl", "8.6", 0, &stubs) == nullptr) {
        Tcl_DeleteInterp(interp);
        return nullptr;
    }
    tclStubsPtr = static_cast<const TclStubs *>(stubs);
    return interp;
}

// The fault armed for the next entry of one kind.
struct Fault {
    bool armed = false;
    lumo::EntryKind kind = lumo::EntryKind::Command;
    bool badAlloc = true;
};
inline Fault fault;

// The guards' hook: throws once, at the next entry of the armed kind.
inline void ThrowWhenArmed(lumo::EntryKind kind)
{
    if (!fault.armed || kind != fault.kind) return;
    fault.armed = false;
    if (fault.badAlloc) throw std::bad_alloc();
    throw std::runtime_error("forced failure");
}

inline void Arm(lumo::EntryKind kind, bool badAlloc = true)
{
    fault = Fault{true, kind, badAlloc};
}

} // namespace lumo::testing

#endif // LUMO_TESTING_H
