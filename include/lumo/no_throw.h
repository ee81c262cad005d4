// No C++ exception crosses into Tcl. Every function that Tcl calls (command
// procedures, package init, variable traces, delete and free callbacks) is
// either noexcept by construction or runs its body through one of these
// guards, each itself noexcept:
//
//   int MyCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept
//   {
//       return lumo::GuardCommand(interp, [&] { return MyCmdBody(cd, interp, objc, objv); });
//   }
//
// A command or init body that throws fails with "internal error: <reason>"
// ("out of memory" for std::bad_alloc) and -errorcode {LUMO INTERNAL
// <reason>}. A trace body that throws makes the traced access fail with that
// message. A callback has nobody to return an error to: its failure goes to
// the interpreter's background error handler (unless the interpreter is
// being deleted) and the interpreter's own result and state stay as they
// were.
#ifndef LUMO_NO_THROW_H
#define LUMO_NO_THROW_H

#include <exception>
#include <new>

#include <tcl.h>

namespace lumo
{

enum class EntryKind { Command, Trace, Callback };

// A seam for the tests that force a throw through each kind of entry: when
// set, every guard calls it where a body could throw (before a command's or
// trace's body, after a callback's, whose clean-up must happen anyway).
// Always null outside those tests.
inline void (*testFaultHook)(EntryKind) = nullptr;

namespace detail
{

inline void FaultPoint(EntryKind kind)
{
    if (testFaultHook != nullptr) testFaultHook(kind);
}

// The reason of the exception being handled (call only inside a catch).
inline const char *CurrentReason() noexcept
{
    try {
        throw;
    } catch (const std::bad_alloc &) {
        return "out of memory";
    } catch (const std::exception &e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

} // namespace detail

// The result and error code of an entry that caught an exception.
inline void ReportInternalError(Tcl_Interp *interp, const char *reason) noexcept
{
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("internal error: %s", reason));
    Tcl_SetErrorCode(interp, "LUMO", "INTERNAL", reason, static_cast<char *>(nullptr));
}

// body() returns a Tcl completion code.
template <typename Body> int GuardCommand(Tcl_Interp *interp, Body &&body) noexcept
{
    try {
        detail::FaultPoint(EntryKind::Command);
        return body();
    } catch (...) {
        ReportInternalError(interp, detail::CurrentReason());
    }
    return TCL_ERROR;
}

// body() returns what a Tcl_VarTraceProc returns: null, or a static message.
template <typename Body> char *GuardTrace(Body &&body) noexcept
{
    try {
        detail::FaultPoint(EntryKind::Trace);
        return body();
    } catch (const std::bad_alloc &) {
        return const_cast<char *>("internal error: out of memory");
    } catch (...) {
        return const_cast<char *>("internal error");
    }
}

// body() returns nothing; interp (may be null) is where a failure is
// reported as a background error.
template <typename Body> void GuardCallback(Tcl_Interp *interp, Body &&body) noexcept
{
    try {
        body();
        detail::FaultPoint(EntryKind::Callback);
    } catch (...) {
        const char *reason = detail::CurrentReason();
        if (interp == nullptr || Tcl_InterpDeleted(interp)) return;
        Tcl_InterpState saved = Tcl_SaveInterpState(interp, TCL_OK);
        ReportInternalError(interp, reason);
        Tcl_BackgroundException(interp, TCL_ERROR);
        Tcl_RestoreInterpState(interp, saved);
    }
}

} // namespace lumo

#endif // LUMO_NO_THROW_H
