// What an evaluation made by the debugger itself (while stopped, or for a
// breakpoint's condition) must leave as it found it: the interpreter's state
// (result, return options) and the global errorInfo and errorCode
// variables, which a failed evaluation would otherwise overwrite.
#ifndef LUMO_SHELL_DEBUG_SAVED_STATE_H
#define LUMO_SHELL_DEBUG_SAVED_STATE_H

#include <tcl.h>

class saved_interp_state
{
public:
    explicit saved_interp_state(Tcl_Interp *interp)
        : interp_(interp), state_(Tcl_SaveInterpState(interp, TCL_OK)),
          error_info_(global("errorInfo")), error_code_(global("errorCode"))
    {
    }
    ~saved_interp_state()
    {
        restore_global("errorInfo", error_info_);
        restore_global("errorCode", error_code_);
        Tcl_RestoreInterpState(interp_, state_);
    }
    saved_interp_state(const saved_interp_state &) = delete;
    saved_interp_state &operator=(const saved_interp_state &) = delete;

private:
    Tcl_Obj *global(const char *name)
    {
        Tcl_Obj *value = Tcl_GetVar2Ex(interp_, name, nullptr, TCL_GLOBAL_ONLY);
        if (value) Tcl_IncrRefCount(value);
        return value;
    }
    void restore_global(const char *name, Tcl_Obj *value)
    {
        // Most evaluations fail nothing: the variable still holds the value.
        if (value && Tcl_GetVar2Ex(interp_, name, nullptr, TCL_GLOBAL_ONLY) == value) {
            Tcl_DecrRefCount(value);
        } else if (value) {
            Tcl_SetVar2Ex(interp_, name, nullptr, value, TCL_GLOBAL_ONLY);
            Tcl_DecrRefCount(value);
        } else {
            Tcl_UnsetVar2(interp_, name, nullptr, TCL_GLOBAL_ONLY);
        }
    }

    Tcl_Interp *interp_;
    Tcl_InterpState state_;
    Tcl_Obj *error_info_;
    Tcl_Obj *error_code_;
};

#endif
