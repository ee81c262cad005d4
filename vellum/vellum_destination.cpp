// The destination object command: how a page is shown when a link, an
// outline entry or the open action leads to it. Failure is judged by the
// status each libharu call returns.
#include <cmath>

#include "vellum_objcmds.h"
#include "vellum_page_args.h"
#include "vellum_table.h"

namespace
{

using Real = hpdf_ArgReal;

// A zoom factor between 0.08 and 32, checked on the value Tcl read. libharu
// checks the narrowed value against the double 0.08 again, and 0.08 narrows
// to a float just below it: pass the nearest float not below 0.08 instead.
struct ArgZoom {
    using Value = double;
    static int get(hpdf_CallCtx &c, Tcl_Obj *o, Value &v)
    {
        if (Tcl_GetDoubleFromObj(c.interp, o, &v) != TCL_OK) return TCL_ERROR;
        if (v < 0.08 || v > 32.0) {
            Tcl_AppendResult(c.interp, "zoom must be between 0.08 and 32.0.", (char *)nullptr);
            return TCL_ERROR;
        }
        return TCL_OK;
    }
    static HPDF_REAL pass(Value &v)
    {
        HPDF_REAL zoom = static_cast<HPDF_REAL>(v);
        return zoom < 0.08 ? std::nextafter(zoom, 1.0f) : zoom;
    }
};

const hpdf_SubCmd destinationSubCmds[] = {
    {"setXYZ", hpdf_CallStatus<HPDF_Destination_SetXYZ, Real, Real, ArgZoom>, 5, 5,
     "left top zoom"},
    {"setFit", hpdf_CallStatus<HPDF_Destination_SetFit>, 2, 2, nullptr},
    {"setFitH", hpdf_CallStatus<HPDF_Destination_SetFitH, Real>, 3, 3, "top"},
    {"setFitV", hpdf_CallStatus<HPDF_Destination_SetFitV, Real>, 3, 3, "left"},
    {"setFitR", hpdf_CallStatus<HPDF_Destination_SetFitR, Real, Real, Real, Real>, 6, 6,
     "left bottom right top"},
    {"setFitB", hpdf_CallStatus<HPDF_Destination_SetFitB>, 2, 2, nullptr},
    {"setFitBH", hpdf_CallStatus<HPDF_Destination_SetFitBH, Real>, 3, 3, "top"},
    {"setFitBV", hpdf_CallStatus<HPDF_Destination_SetFitBV, Real>, 3, 3, "left"},
    {nullptr, nullptr, 0, 0, nullptr}};

} // namespace

int hpdf_DestinationObjCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                           Tcl_Obj *const objv[]) noexcept
{
    return hpdf_DispatchSubCmd(destinationSubCmds, clientData, interp, objc, objv);
}
