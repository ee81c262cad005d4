// The extended graphics state command: transparency and blending that a
// page applies with setExtGState.
#include "vellum_objcmds.h"
#include "vellum_page_args.h"
#include "vellum_table.h"

namespace
{

using ArgBlendMode = hpdf_ArgWord<optionBlendModeString, optionBlendModeEnum>;

// Each row gives a subcommand name, its handler, the lowest and highest word counts, and a usage
// text; the all-null row ends the table. Each setter takes exactly three words: the object, the
// subcommand and one value.
const hpdf_SubCmd extGStateSubCmds[] = {
    {"setAlphaStroke", hpdf_Call<HPDF_ExtGState_SetAlphaStroke, hpdf_ResNone, hpdf_ArgReal>, 3, 3,
     "value"},
    {"setAlphaFill", hpdf_Call<HPDF_ExtGState_SetAlphaFill, hpdf_ResNone, hpdf_ArgReal>, 3, 3,
     "value"},
    {"setBlendMode", hpdf_Call<HPDF_ExtGState_SetBlendMode, hpdf_ResNone, ArgBlendMode>, 3, 3,
     "mode"},
    {nullptr, nullptr, 0, 0, nullptr}};

} // namespace

// Passes the words and the client data to the shared dispatcher, which chooses the row from this
// file's table.
int hpdf_ExtGStateObjCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                         Tcl_Obj *const objv[]) noexcept
{
    return hpdf_DispatchSubCmd(extGStateSubCmds, clientData, interp, objc, objv);
}
