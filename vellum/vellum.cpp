// Package entry and the global commands ::hpdf::getVersion, ::hpdf::new and
// ::hpdf::free.
#include <tcl.h>
#include <hpdf.h>

#include <lumo/no_throw.h>

#include "vellum_error.h"
#include "vellum_obj.h"
#include "vellum_objcmds.h"

namespace
{

// Takes no arguments and returns libharu's version string as the result; any extra word is a usage
// error with the usage error code set.
int hpdf_GetVersionObjCmdBody(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 1) {
        Tcl_WrongNumArgs(interp, 1, objv, nullptr);
        hpdf_SetUsageErrorCode(interp);
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(HPDF_GetVersion(), -1));
    return TCL_OK;
}

int hpdf_GetVersionObjCmd(ClientData cd, Tcl_Interp *interp, int objc,
                          Tcl_Obj *const objv[]) noexcept
{
    // Each Tcl-facing command is declared noexcept and hands its body to lumo::GuardCommand, whose
    // return value becomes the command's status.
    return lumo::GuardCommand(interp,
                              [&] { return hpdf_GetVersionObjCmdBody(cd, interp, objc, objv); });
}

int hpdf_NewDocObjCmdBody(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 1) {
        Tcl_WrongNumArgs(interp, 1, objv, nullptr);
        hpdf_SetUsageErrorCode(interp);
        return TCL_ERROR;
    }
    // The result is cleared first so that, if HPDF_New fails, an empty result shows that
    // hpdf_error_handler (given interp as its user data) left no message, and only then is the
    // allocation message added.
    Tcl_ResetResult(interp);
    HPDF_Doc doc = HPDF_New(hpdf_error_handler, interp);
    if (doc == nullptr) {
        if (Tcl_GetString(Tcl_GetObjResult(interp))[0] == '\0') {
            Tcl_AppendResult(interp, hpdf_GetErrorMessage(HPDF_FAILD_TO_ALLOC_MEM),
                             (char *)nullptr);
        }
        // The error code names the allocation failure whether or not the handler wrote its own
        // message.
        hpdf_SetErrorCode(interp, HPDF_FAILD_TO_ALLOC_MEM, nullptr);
        return TCL_ERROR;
    }
    // On success the document is wrapped in an object command of kind HPDF_OBJ_DOC, and that
    // call's status is returned.
    return hpdf_NewHpdfCmd(interp, HPDF_OBJ_DOC, nullptr, doc);
}

int hpdf_NewDocObjCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept
{
    return lumo::GuardCommand(interp,
                              [&] { return hpdf_NewDocObjCmdBody(cd, interp, objc, objv); });
}

int hpdf_FreeObjCmdBody(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "hpdfDocObj");
        hpdf_SetUsageErrorCode(interp);
        return TCL_ERROR;
    }
    hpdf_Obj *record = nullptr;
    // Only a command standing for a document is accepted; the lookup leaves its own message and
    // this adds the argument error code.
    if (hpdf_GetObjFromCmdName(interp, objv[1], HPDF_OBJ_DOC, &record) != TCL_OK) {
        hpdf_SetArgsErrorCode(interp);
        return TCL_ERROR;
    }
    // The delete callback destroys the document and its tree.
    if (Tcl_DeleteCommandFromToken(interp, record->token) != 0) {
        // Tcl_DeleteCommandFromToken returns -1 when the token no longer names a command; the
        // result is then replaced by a message naming the argument.
        Tcl_ResetResult(interp);
        // kept: the abbreviated "cmd" of this message
        Tcl_AppendResult(interp, "failed to delete cmd: ", Tcl_GetString(objv[1]), (char *)nullptr);
        hpdf_SetArgsErrorCode(interp);
        return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

int hpdf_FreeObjCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept
{
    return lumo::GuardCommand(interp, [&] { return hpdf_FreeObjCmdBody(cd, interp, objc, objv); });
}

int InitPackage(Tcl_Interp *interp)
{
    // Steps run in order and stop at the first failure: require Tcl 8.1, provide Hpdf 0.1, make
    // the ::hpdf namespace, then register the three commands without client data or delete procs.
    if (Tcl_PkgRequire(interp, "Tcl", "8.1", 0) == nullptr) {
        return TCL_ERROR;
    }
    if (Tcl_PkgProvide(interp, "Hpdf", "0.1") != TCL_OK) {
        return TCL_ERROR;
    }
    if (Tcl_Eval(interp, "namespace eval ::hpdf {}") != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_CreateObjCommand(interp, "::hpdf::getVersion", hpdf_GetVersionObjCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "::hpdf::new", hpdf_NewDocObjCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "::hpdf::free", hpdf_FreeObjCmd, nullptr, nullptr);
    // Clears whatever the namespace eval left, so a successful load returns an empty result.
    Tcl_ResetResult(interp);
    return TCL_OK;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int Vellum_Init(Tcl_Interp *interp) noexcept
{
    // Stubs are set up before the guard and before anything else, since in a stubs build no other
    // Tcl call may come first.
    if (Tcl_InitStubs(interp, "8.1", 0) == nullptr) {
        return TCL_ERROR;
    }
    return lumo::GuardCommand(interp, [&] { return InitPackage(interp); });
}
