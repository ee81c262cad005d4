// The annotation object command: the look of link annotations and the icon
// and state of text annotations. Failure is judged by the status each
// libharu call returns, so a link subcommand on a text annotation (or the
// reverse) fails with libharu's invalid-annotation status.
#include "vellum_objcmds.h"
#include "vellum_page_args.h"
#include "vellum_table.h"

namespace
{

using ArgHighlight = hpdf_ArgWord<optionAnnotHighlightModeString, optionAnnotHighlightModeEnum>;
using ArgIcon = hpdf_ArgWord<optionAnnotIconString, optionAnnotIconEnum>;

const hpdf_SubCmd annotationSubCmds[] = {
    {"setHighlightMode", hpdf_CallStatus<HPDF_LinkAnnot_SetHighlightMode, ArgHighlight>, 3, 3,
     "mode"},
    {"setBorderStyle",
     hpdf_CallStatus<HPDF_LinkAnnot_SetBorderStyle, hpdf_ArgReal, hpdf_ArgLow16, hpdf_ArgLow16>, 5,
     5, "width dash_on dash_off"},
    {"setIcon", hpdf_CallStatus<HPDF_TextAnnot_SetIcon, ArgIcon>, 3, 3, "icon"},
    {"setOpened", hpdf_CallStatus<HPDF_TextAnnot_SetOpened, hpdf_ArgBool>, 3, 3, "opened"},
    {nullptr, nullptr, 0, 0, nullptr}};

} // namespace

int hpdf_AnnotationObjCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                          Tcl_Obj *const objv[]) noexcept
{
    return hpdf_DispatchSubCmd(annotationSubCmds, clientData, interp, objc, objv);
}
