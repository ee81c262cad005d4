// Weak stand-ins for object command procedures that a build does not
// define, so the library always links; the real procedures override them.
#include "vellum_objcmds.h"

namespace {

int NotAvailable(Tcl_Interp *interp, const char *kind)
{
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("%s commands are not available in this build", kind));
    return TCL_ERROR;
}

} // namespace

#define VELLUM_WEAK_CMD(proc, kind) \
    __attribute__((weak)) int proc(ClientData, Tcl_Interp *interp, int, Tcl_Obj *const[]) \
    { \
        return NotAvailable(interp, kind); \
    }

VELLUM_WEAK_CMD(hpdf_PageObjCmd, "page")
VELLUM_WEAK_CMD(hpdf_ImageObjCmd, "image")
VELLUM_WEAK_CMD(hpdf_FontObjCmd, "font")
VELLUM_WEAK_CMD(hpdf_OutlineObjCmd, "outline")
VELLUM_WEAK_CMD(hpdf_EncoderObjCmd, "encoder")
VELLUM_WEAK_CMD(hpdf_DestinationObjCmd, "destination")
VELLUM_WEAK_CMD(hpdf_AnnotationObjCmd, "annotation")
VELLUM_WEAK_CMD(hpdf_ExtGStateObjCmd, "extended graphics state")
