// The image object command: an image's size, depth and colour space, and
// its colour key and mask.
#include "vellum_objcmds.h"
#include "vellum_page_args.h"
#include "vellum_table.h"

namespace {

constexpr char unknownColorSpace[] = "unknown color space.";

// The colour space name byte for byte; none fails.
struct ResColorSpaceName {
    static int set(hpdf_CallCtx &c, const char *name)
    {
        if (name == nullptr) {
            Tcl_AppendResult(c.interp, unknownColorSpace, (char *)nullptr);
            return TCL_ERROR;
        }
        return hpdf_ResBytesText::set(c, name);
    }
};

using Int = hpdf_ArgInt;

const hpdf_SubCmd imageSubCmds[] = {
    {"getSize", 0, 0, nullptr, hpdf_Call<HPDF_Image_GetSize, hpdf_ResPoint>},
    {"getSize2", 1, 1, "sizeName", hpdf_PointToVarCmd<HPDF_Image_GetSize2>},
    {"getWidth", 0, 0, nullptr, hpdf_Call<HPDF_Image_GetWidth, hpdf_ResInt>},
    {"getHeight", 0, 0, nullptr, hpdf_Call<HPDF_Image_GetHeight, hpdf_ResInt>},
    {"getBitsPerComponent", 0, 0, nullptr,
     hpdf_Call<HPDF_Image_GetBitsPerComponent, hpdf_ResInt>},
    {"getColorSpace", 0, 0, nullptr, hpdf_Call<HPDF_Image_GetColorSpace, ResColorSpaceName>},
    {"setColorMask", 6, 6, "rmin rmax gmin gmax bmin bmax",
     hpdf_Call<HPDF_Image_SetColorMask, hpdf_ResNone, Int, Int, Int, Int, Int, Int>},
    {"setMaskImage", 1, 1, "hpdfImageObj",
     hpdf_Call<HPDF_Image_SetMaskImage, hpdf_ResNone, hpdf_ArgSameDocObj<HPDF_OBJ_IMAGE>>},
    {nullptr, 0, 0, nullptr, nullptr}};

} // namespace

int hpdf_ImageObjCmd(ClientData clientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return hpdf_DispatchSubCmd(imageSubCmds, clientData, interp, objc, objv);
}
