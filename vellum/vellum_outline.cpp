// The outline object command: an outline entry's state and target.
#include "vellum_objcmds.h"
#include "vellum_page_args.h"
#include "vellum_table.h"

namespace
{

// Word counts include the command and subcommand words, so 3, 3 means exactly one argument;
// setDestination takes only a destination command of the outline's own document, and the null row
// ends the table.
const hpdf_SubCmd outlineSubCmds[] = {
    {"setOpened", hpdf_Call<HPDF_Outline_SetOpened, hpdf_ResNone, hpdf_ArgBool>, 3, 3, "opened"},
    {"setDestination",
     hpdf_Call<HPDF_Outline_SetDestination, hpdf_ResNone, hpdf_ArgSameDocObj<HPDF_OBJ_DESTINATION>>,
     3, 3, "hpdfDestinationObj"},
    {nullptr, nullptr, 0, 0, nullptr}};

} // namespace

int hpdf_OutlineObjCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                       Tcl_Obj *const objv[]) noexcept
{
    return hpdf_DispatchSubCmd(outlineSubCmds, clientData, interp, objc, objv);
}
