// The shared frame of the object commands and the result helpers of the
// table-driven calls.
#include "vellum_table.h"

#include <cstring>
#include <exception>

int hpdf_DispatchSubCmd(const hpdf_SubCmd *table, ClientData clientData, Tcl_Interp *interp,
                        int objc, Tcl_Obj *const objv[])
{
    if (objc < 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "option ?arg ...?");
        return TCL_ERROR;
    }
    int index = 0;
    if (Tcl_GetIndexFromObjStruct(interp, objv[1], table, sizeof(hpdf_SubCmd), "option", 0,
                                  &index) != TCL_OK) {
        return TCL_ERROR;
    }
    const hpdf_SubCmd &row = table[index];
    const int nargs = objc - 2;
    if (nargs < row.minArgs || nargs > row.maxArgs) {
        Tcl_WrongNumArgs(interp, 2, objv, row.summary);
        return TCL_ERROR;
    }
    hpdf_Obj *record = static_cast<hpdf_Obj *>(clientData);
    if (record == nullptr || record->token == nullptr) {
        // Only while the command itself is being deleted.
        Tcl_SetObjResult(interp, Tcl_NewStringObj("object is being deleted", -1));
        return TCL_ERROR;
    }
    // libharu's error callback appends to the result, and failure reporting
    // asks whether anything was appended: start empty.
    Tcl_ResetResult(interp);
    hpdf_CallCtx ctx{interp, record, objc, objv};
    // Nothing here touches the record after the handler: a handler that runs
    // scripts (variable traces, command delete traces) may see it destroyed.
    try {
        return row.proc(ctx);
    } catch (const std::exception &e) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("internal error: %s", e.what()));
    } catch (...) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("internal error", -1));
    }
    return TCL_ERROR;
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
    if (hpdf_getStringObjFromEnum(c.interp, words, values, value, &word) != 0) {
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

void hpdf_ClearDocError(hpdf_CallCtx &c)
{
    HPDF_Doc doc = c.doc();
    if (doc != nullptr && HPDF_GetError(doc) != HPDF_OK) {
        HPDF_ResetError(doc);
        Tcl_ResetResult(c.interp);
    }
}
