// The shared frame of the object commands and the result helpers of the
// table-driven calls.
#include "vellum_table.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include <lumo/no_throw.h>

namespace
{

int DispatchSubCmd(const hpdf_SubCmd *table, ClientData clientData, Tcl_Interp *interp, int objc,
                   Tcl_Obj *const objv[])
{
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "option ?arg ...?");
        hpdf_SetUsageErrorCode(interp);
        return TCL_ERROR;
    }
    const hpdf_SubCmd *row = lumo::FindSubCmd(interp, objv[1], table, "option");
    if (row == nullptr) {
        hpdf_SetArgsErrorCode(interp);
        return TCL_ERROR;
    }
    if (!lumo::WordCountFits(*row, objc)) {
        Tcl_WrongNumArgs(interp, 2, objv, row->syntax);
        hpdf_SetUsageErrorCode(interp);
        return TCL_ERROR;
    }
    hpdf_Obj *record = static_cast<hpdf_Obj *>(clientData);
    if (record == nullptr || record->token == nullptr) {
        // Only while the command itself is being deleted.
        Tcl_SetObjResult(interp, Tcl_NewStringObj("object is being deleted", -1));
        hpdf_SetArgsErrorCode(interp);
        return TCL_ERROR;
    }
    // libharu's error callback appends to the result, and failure reporting
    // asks whether anything was appended: start empty.
    Tcl_ResetResult(interp);
    hpdf_CallCtx ctx{interp, record, objc, objv};
    // Nothing here touches the record after the handler: a handler that runs
    // scripts (variable traces, command delete traces) may see it destroyed.
    const int code = row->handler(ctx);
    // libharu's failures carry their own code; every other failure of a
    // subcommand is a value it could not take (Tcl's conversions and
    // lookups, the checks of this extension).
    if (code == TCL_ERROR && !hpdf_HasHpdfErrorCode(interp)) {
        hpdf_SetArgsErrorCode(interp);
    }
    return code;
}

} // namespace

int hpdf_DispatchSubCmd(const hpdf_SubCmd *table, ClientData clientData, Tcl_Interp *interp,
                        int objc, Tcl_Obj *const objv[]) noexcept
{
    return lumo::GuardCommand(
        interp, [&] { return DispatchSubCmd(table, clientData, interp, objc, objv); });
}

int hpdf_SetVar(Tcl_Interp *interp, Tcl_Obj *nameObj, Tcl_Obj *valueObj)
{
    hpdf_ObjRef value(valueObj);
    if (Tcl_ObjSetVar2(interp, nameObj, nullptr, valueObj, 0) == nullptr) {
        Tcl_ResetResult(interp);
        return TCL_ERROR;
    }
    return TCL_OK;
}

Tcl_Obj *hpdf_NewRealListObj(const HPDF_REAL *values, int count)
{
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (int i = 0; i < count; ++i) {
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewDoubleObj(values[i]));
    }
    return list;
}

int hpdf_SetWordResult(hpdf_CallCtx &c, const char *const *words, const int32_t *values,
                       int32_t value, const char *unknownMsg)
{
    Tcl_Obj *word = nullptr;
    if (hpdf_GetStringObjFromEnum(c.interp, words, values, value, &word) != 0) {
        Tcl_AppendResult(c.interp, unknownMsg, (char *)nullptr);
        return TCL_ERROR;
    }
    Tcl_SetObjResult(c.interp, word);
    return TCL_OK;
}

int hpdf_ResBytesText::set(hpdf_CallCtx &c, const char *r)
{
    Tcl_SetObjResult(c.interp, Tcl_NewStringObj(r != nullptr ? r : "", -1));
    return TCL_OK;
}

int hpdf_SetNewObjResult(hpdf_CallCtx &c, hpdf_ObjType kind, void *handle, const char *failMsg)
{
    if (failMsg != nullptr && handle == nullptr) {
        Tcl_SetObjResult(c.interp, Tcl_NewStringObj(failMsg, -1));
        return TCL_ERROR;
    }
    return hpdf_NewHpdfCmd(c.interp, kind, c.obj, handle);
}

int hpdf_ArgFileName::get(hpdf_CallCtx &c, Tcl_Obj *o, Value &v)
{
    if (hpdf_CheckFileName(c.interp, o) != TCL_OK) return TCL_ERROR;
    for (Tcl_Obj *&slot : c.files) {
        if (slot == nullptr) {
            slot = o;
            break;
        }
    }
    v.ptr = hpdf_TclObjToSystemText(o, v.ds.get());
    return TCL_OK;
}

void hpdf_SetFileErrorDetail(hpdf_CallCtx &c, HPDF_STATUS code)
{
    if ((code != HPDF_FILE_OPEN_ERROR && code != HPDF_FILE_IO_ERROR) || c.files[0] == nullptr) {
        return;
    }
    Tcl_Obj *file = c.files[0];
    int err = c.savedErrno;
    if (c.files[1] != nullptr) {
        // Two files read (a Type 1 font): name the first that cannot be read.
        for (Tcl_Obj *candidate : c.files) {
            hpdf_DString sys;
            if (access(hpdf_TclObjToSystemText(candidate, sys.get()), R_OK) != 0) {
                file = candidate;
                err = errno;
                break;
            }
        }
    }
    Tcl_Obj *detail = Tcl_ObjPrintf("%s: %s", Tcl_GetString(file),
                                    err != 0 ? std::strerror(err) : "cannot be opened");
    hpdf_ObjRef hold(detail);
    hpdf_SetErrorCode(c.interp, code, Tcl_GetString(detail));
}

int hpdf_CheckCallError(hpdf_CallCtx &c)
{
    const HPDF_STATUS code = HPDF_GetError(c.doc());
    if (code == HPDF_OK) return TCL_OK;
    hpdf_ReportError(c.interp, c.obj, code);
    hpdf_SetFileErrorDetail(c, code);
    return TCL_ERROR;
}

void hpdf_ClearDocError(hpdf_CallCtx &c)
{
    HPDF_Doc doc = c.doc();
    if (doc != nullptr && HPDF_GetError(doc) != HPDF_OK) {
        HPDF_ResetError(doc);
        Tcl_ResetResult(c.interp);
    }
}
