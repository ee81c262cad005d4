// The script's errorInfo and errorCode (debug_error_vars.h).
#include "debug_error_vars.h"

#include <lumo/no_throw.h>

namespace
{

const char INFO[] = "::errorInfo";
const char CODE[] = "::errorCode";
// Unsets are traced as well as writes, so an unset script variable is recorded as absent.
const int FLAGS = TCL_GLOBAL_ONLY | TCL_TRACE_WRITES | TCL_TRACE_UNSETS;

// Declared ahead because written() re-registers these same procedures after an unset.
char *info_written(ClientData data, Tcl_Interp *interp, const char *, const char *,
                   int flags) noexcept;
char *code_written(ClientData data, Tcl_Interp *interp, const char *, const char *,
                   int flags) noexcept;

// A write or an unset of the variable name, whose copy is slot.
char *written(error_vars_watch &watch, Tcl_Interp *interp, const char *name, held &slot,
              Tcl_VarTraceProc *proc, int flags)
{
    if (flags & TCL_INTERP_DESTROYED) return nullptr;
    // Every write counts, the debugger's own too, so error_vars_kept can tell whether its
    // evaluation touched either variable.
    ++watch.writes;
    if (flags & TCL_TRACE_UNSETS) {
        // While the debugger's evaluation runs the copy is left alone, keeping the script's last
        // value for put_back.
        if (!watch.ours) slot = held();
        // Unsetting the variable took the trace: it stays on the name.
        if (flags & TCL_TRACE_DESTROYED) Tcl_TraceVar2(interp, name, nullptr, FLAGS, proc, &watch);
        return nullptr;
    }
    // Read inside its own trace, the variable gives its value as written.
    if (!watch.ours) slot = held(Tcl_GetVar2Ex(interp, name, nullptr, TCL_GLOBAL_ONLY));
    return nullptr;
}

char *info_written(ClientData data, Tcl_Interp *interp, const char *, const char *,
                   int flags) noexcept
{
    return lumo::GuardTrace([&] {
        error_vars_watch &watch = *static_cast<error_vars_watch *>(data);
        return written(watch, interp, INFO, watch.info, info_written, flags);
    });
}

char *code_written(ClientData data, Tcl_Interp *interp, const char *, const char *,
                   int flags) noexcept
{
    return lumo::GuardTrace([&] {
        error_vars_watch &watch = *static_cast<error_vars_watch *>(data);
        return written(watch, interp, CODE, watch.code, code_written, flags);
    });
}

void install(Tcl_Interp *interp, error_vars_watch &watch)
{
    // The copies start from the current values, absent where a variable is unset.
    watch.info = held(Tcl_GetVar2Ex(interp, INFO, nullptr, TCL_GLOBAL_ONLY));
    watch.code = held(Tcl_GetVar2Ex(interp, CODE, nullptr, TCL_GLOBAL_ONLY));
    Tcl_TraceVar2(interp, INFO, nullptr, FLAGS, info_written, &watch);
    Tcl_TraceVar2(interp, CODE, nullptr, FLAGS, code_written, &watch);
    watch.installed = true;
}

void put_back(Tcl_Interp *interp, const char *name, const held &value)
{
    // An absent copy unsets the variable, so the script sees it unset as before.
    if (value.present())
        Tcl_SetVar2Ex(interp, name, nullptr, value.get(), TCL_GLOBAL_ONLY);
    else
        Tcl_UnsetVar2(interp, name, nullptr, TCL_GLOBAL_ONLY);
}

} // namespace

error_vars_kept::error_vars_kept(Tcl_Interp *interp, error_vars_watch &watch)
    : interp_(interp), watch_(watch)
{
    if (!watch_.installed) install(interp_, watch_);
    // Installing first means the traces are already watching when the count is snapshotted below.
    state_ = Tcl_SaveInterpState(interp_, TCL_OK);
    writes_ = watch_.writes;
    watch_.ours = true;
}

error_vars_kept::~error_vars_kept()
{
    // Example: writes_ is 5, a condition raises an error and Tcl writes both variables, making 7,
    // so both copies go back; at 5 neither variable is touched.
    if (watch_.writes != writes_) {
        put_back(interp_, INFO, watch_.info);
        put_back(interp_, CODE, watch_.code);
    }
    watch_.ours = false;
    // Restoring the saved state last leaves the result and return options as they were before the
    // evaluation.
    Tcl_RestoreInterpState(interp_, state_);
}
