// The image object command: an image's size, depth and colour space, and
// its colour key and mask.
#include "vellum_objcmds.h"
#include "vellum_page_args.h"
#include "vellum_table.h"

namespace
{

// Message for an image whose colour space libharu cannot name; it goes into the Tcl result as it
// stands.
constexpr char unknownColorSpace[] = "unknown color space.";

// The colour space name byte for byte; none fails.
struct ResColorSpaceName {
    static int set(hpdf_CallCtx &c, const char *name)
    {
        // A null name from HPDF_Image_GetColorSpace becomes a Tcl error, not an empty result.
        if (name == nullptr) {
            Tcl_AppendResult(c.interp, unknownColorSpace, (char *)nullptr);
            return TCL_ERROR;
        }
        return hpdf_ResBytesText::set(c, name);
    }
};

using Int = hpdf_ArgInt;

// Each entry gives the name, its handler, the least and most words of the call and the argument
// summary; the counts take in two words before the arguments (setColorMask: six bounds, so 8). The
// all-null entry ends the table.
const hpdf_SubCmd imageSubCmds[] = {
    {"getSize", hpdf_Call<HPDF_Image_GetSize, hpdf_ResPoint>, 2, 2, nullptr},
    {"getSize2", hpdf_PointToVarCmd<HPDF_Image_GetSize2>, 3, 3, "sizeName"},
    {"getWidth", hpdf_Call<HPDF_Image_GetWidth, hpdf_ResInt>, 2, 2, nullptr},
    {"getHeight", hpdf_Call<HPDF_Image_GetHeight, hpdf_ResInt>, 2, 2, nullptr},
    {"getBitsPerComponent", hpdf_Call<HPDF_Image_GetBitsPerComponent, hpdf_ResInt>, 2, 2, nullptr},
    {"getColorSpace", hpdf_Call<HPDF_Image_GetColorSpace, ResColorSpaceName>, 2, 2, nullptr},
    {"setColorMask", hpdf_Call<HPDF_Image_SetColorMask, hpdf_ResNone, Int, Int, Int, Int, Int, Int>,
     8, 8, "rmin rmax gmin gmax bmin bmax"},
    {"setMaskImage",
     hpdf_Call<HPDF_Image_SetMaskImage, hpdf_ResNone, hpdf_ArgSameDocObj<HPDF_OBJ_IMAGE>>, 3, 3,
     "hpdfImageObj"},
    {nullptr, nullptr, 0, 0, nullptr}};

} // namespace

int hpdf_ImageObjCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                     Tcl_Obj *const objv[]) noexcept
{
    // The image's record arrives as clientData and goes on to the handler the subcommand word
    // picks from imageSubCmds.
    return hpdf_DispatchSubCmd(imageSubCmds, clientData, interp, objc, objv);
}
