// The annotation object command: the look of link annotations and the icon
// and state of text annotations. Failure is judged by the status each
// libharu call returns, so a link subcommand on a text annotation (or the
// reverse) fails with libharu's invalid-annotation status.
#include "vellum_objcmds.h"
#include "vellum_page_args.h"
#include "vellum_table.h"

namespace {

using ArgHighlight = hpdf_ArgWord<optionAnnotHighlightModeString, optionAnnotHighlightModeEnum>;
using ArgIcon = hpdf_ArgWord<optionAnnotIconString, optionAnnotIconEnum>;

const hpdf_SubCmd annotationSubCmds[] = {
    {"setHighlightMode", 1, 1, "mode", hpdf_CallStatus<HPDF_LinkAnnot_SetHighlightMode, ArgHighlight>},
    {"setBorderStyle", 3, 3, "width dash_on dash_off",
     hpdf_CallStatus<HPDF_LinkAnnot_SetBorderStyle, hpdf_ArgReal, hpdf_ArgLow16, hpdf_ArgLow16>},
    {"setIcon", 1, 1, "icon", hpdf_CallStatus<HPDF_TextAnnot_SetIcon, ArgIcon>},
    {"setOpened", 1, 1, "opened", hpdf_CallStatus<HPDF_TextAnnot_SetOpened, hpdf_ArgBool>},
    {nullptr, 0, 0, nullptr, nullptr}};

} // namespace

int hpdf_AnnotationObjCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                          Tcl_Obj *const objv[])
{
    return hpdf_DispatchSubCmd(annotationSubCmds, clientData, interp, objc, objv);
}
