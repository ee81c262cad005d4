// For the extensions' GoogleTests: a real interpreter that the extension's
// code reaches through the stubs table, and faults forced through the
// exception guards' test hook.
#ifndef LUMO_TESTING_H
#define LUMO_TESTING_H

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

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

// The fixture of an extension's entries test: a fresh interpreter per test
// (from NewInterp), the fault
// hook set while the test runs, and the interpreter's state as text. A
// fixture adds its own set-up after InterpTest::SetUp() (in
// ASSERT_NO_FATAL_FAILURE) and its own tear-down before InterpTest::TearDown().
class InterpTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { Tcl_FindExecutable(nullptr); }

    void SetUp() override
    {
        interp_ = NewInterp();
        ASSERT_NE(interp_, nullptr);
        lumo::testFaultHook = ThrowWhenArmed;
    }

    void TearDown() override
    {
        lumo::testFaultHook = nullptr;
        fault.armed = false;
        if (interp_ != nullptr) Tcl_DeleteInterp(interp_);
        interp_ = nullptr;
    }

    // NewStubbedInterp for an extension; a plain one where Tcl is linked.
    virtual Tcl_Interp *NewInterp() = 0;

    int Eval(const std::string &script) { return Tcl_Eval(interp_, script.c_str()); }
    std::string Result() const { return Tcl_GetStringResult(interp_); }
    // A global variable's value, "<unset>" when it has none.
    std::string Get(const char *name) const
    {
        const char *value = Tcl_GetVar(interp_, name, TCL_GLOBAL_ONLY);
        return value != nullptr ? value : "<unset>";
    }
    std::string ErrorCode() const { return Get("errorCode"); }

    Tcl_Interp *interp_ = nullptr;
};

} // namespace lumo::testing

#endif // LUMO_TESTING_H
