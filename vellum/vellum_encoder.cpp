// The encoder object command: how an encoding maps bytes.
#include "vellum_objcmds.h"
#include "vellum_page_args.h"
#include "vellum_table.h"

namespace
{

constexpr char unknownType[] = "encoder type isn't set or unknown.";

// The bytes of a byte array followed by a zero byte, so that libharu's scan
// for the indexed byte ends inside the argument.
struct ArgZeroEndedBytes {
    using Value = hpdf_DString;
    static int get(hpdf_CallCtx &, Tcl_Obj *o, Value &v)
    {
        int length = 0;
        const unsigned char *bytes = Tcl_GetByteArrayFromObj(o, &length);
        Tcl_DStringAppend(v.get(), reinterpret_cast<const char *>(bytes), length);
        Tcl_DStringAppend(v.get(), "", 1);
        return TCL_OK;
    }
    static const char *pass(Value &v) { return v.value(); }
};

using ResType = hpdf_ResWord<optionEncoderTypeString, optionEncoderTypeEnum, unknownType>;
using ResByteType = hpdf_ResWord<optionByteTypeString, optionByteTypeEnum, unknownType>;
using ResWritingMode = hpdf_ResWord<optionWritingModeString, optionWritingModeEnum, unknownType>;

const hpdf_SubCmd encoderSubCmds[] = {
    {"getType", hpdf_Call<HPDF_Encoder_GetType, ResType>, 2, 2, nullptr},
    {"getByteType",
     hpdf_Call<HPDF_Encoder_GetByteType, ResByteType, ArgZeroEndedBytes, hpdf_ArgInt>, 4, 4,
     "bytearraytext index"},
    {"getUnicode", hpdf_Call<HPDF_Encoder_GetUnicode, hpdf_ResInt, hpdf_ArgLow16>, 3, 3, "code"},
    {"getWritingMode", hpdf_Call<HPDF_Encoder_GetWritingMode, ResWritingMode>, 2, 2, nullptr},
    {nullptr, nullptr, 0, 0, nullptr}};

} // namespace

int hpdf_EncoderObjCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                       Tcl_Obj *const objv[]) noexcept
{
    return hpdf_DispatchSubCmd(encoderSubCmds, clientData, interp, objc, objv);
}
