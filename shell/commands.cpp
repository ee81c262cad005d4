// The shell's own commands and the guarded interpreter set-up.
#include "commands.h"

#include "boxes.h"
#include "socket.h"

#include <lumo/no_throw.h>

namespace
{

// Gives the internal type name of the value held by the variable named by the first argument;
// extra arguments are ignored.
int typeof_cmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept
{
    return lumo::GuardCommand(interp, [&] {
        if (objc < 2) {
            Tcl_SetObjResult(interp,
                             Tcl_NewStringObj("wrong # args: should be \"typeof value\"", -1));
            return TCL_ERROR;
        }
        // With flags 0 a missing variable returns null and leaves no error message behind.
        Tcl_Obj *value = Tcl_GetVar2Ex(interp, Tcl_GetString(objv[1]), nullptr, 0);
        if (!value) {
            // A missing variable yields the empty result, the same as a value without an internal
            // type.
            Tcl_ResetResult(interp);
            return TCL_OK;
        }
        // A value held only as a string has no typePtr, so it reports "".
        const char *type = value->typePtr ? value->typePtr->name : "";
        Tcl_SetObjResult(interp, Tcl_NewStringObj(type, -1));
        return TCL_OK;
    });
}

} // namespace

void install_typeof_command(Tcl_Interp *interp)
{
    Tcl_CreateObjCommand(interp, "__lumo_typeof__", typeof_cmd, nullptr, nullptr);
}

int run_app_init(Tcl_Interp *interp, int (*body)(Tcl_Interp *)) noexcept
{
    // Any throw from the body comes back here as a non-OK code, with its reason in the
    // interpreter's result.
    int code = lumo::GuardCommand(interp, [&] { return body(interp); });
    if (code == TCL_OK) return code;
    // Only a throw comes back here: the interpreter's result says what it was.
    error_box(Tcl_GetStringResult(interp));
    close_link();
    // Tcl_Exit does not return; the return only completes the function.
    Tcl_Exit(-1);
    return TCL_ERROR;
}
