// Shared pieces of the argument kinds in vellum_page_args.h.
#include "vellum_page_args.h"

int hpdf_CheckSameDoc(hpdf_CallCtx &c, Tcl_Obj *nameObj, const hpdf_Obj *rec)
{
    if (rec->root == c.obj->root) return TCL_OK;
    Tcl_SetObjResult(c.interp, Tcl_ObjPrintf("the command belongs to another document: %s",
                                             Tcl_GetString(nameObj)));
    return TCL_ERROR;
}
