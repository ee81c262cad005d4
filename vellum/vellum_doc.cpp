// The document object command: one libharu document, its output, its
// document-wide settings, and the pages, fonts, encoders, images, outlines
// and graphics states made from it.
#include <cstring>
#include <string>

#include "vellum_font_load.h"
#include "vellum_image_load.h"
#include "vellum_objcmds.h"
#include "vellum_page_args.h"
#include "vellum_table.h"

namespace
{

constexpr char noPage[] = "hpdf doc doesnt have page";
constexpr char noOutline[] = "hpdf doc failed to create outline";
constexpr char noEncoder[] = "hpdf doc failed to create encoder";
// libharu sometimes yields no object without raising an error (a file that
// is not a JPEG, say); a command for nothing would be a failure reported as
// success.
constexpr char noFont[] = "hpdf doc failed to create font";
constexpr char noImage[] = "hpdf doc failed to load image";
constexpr char noExtGState[] = "hpdf doc failed to create ext gstate";
constexpr char unknownLayout[] = "page layout isn't set or unknown.";
constexpr char unknownMode[] = "page mode isn't set or unknown.";

using ArgLayout = hpdf_ArgWord<optionPageLayoutString, optionPageLayoutEnum>;
using ArgMode = hpdf_ArgWord<optionPageModeString, optionPageModeEnum>;
using ArgViewerPrefs = hpdf_ArgFlags<optionViewerPreferenceString, optionViewerPreferenceEnum>;
using ArgNumStyle = hpdf_ArgWord<optionPageNumStyleString, optionPageNumStyleEnum>;
using ArgRawColor = hpdf_ArgWord<optionColorSpaceForRawString, optionColorSpaceForRawEnum>;
using ArgInfoSet = hpdf_ArgWord<optionInfoTypeSetString, optionInfoTypeSetEnum>;
using ArgInfoGet = hpdf_ArgWord<optionInfoTypeGetString, optionInfoTypeGetEnum>;
using ArgInfoDate = hpdf_ArgWord<optionInfoTypeDateString, optionInfoTypeDateEnum>;
using ArgPermission = hpdf_ArgFlags<optionPermissionString, optionPermissionEnum>;
using ArgEncryptMode = hpdf_ArgWord<optionEncryptModeString, optionEncryptModeEnum>;
using ArgCompression = hpdf_ArgWord<optionCompressionModeString, optionCompressionModeEnum>;

using ResPage = hpdf_ResNewObj<HPDF_OBJ_PAGE, noPage>;
using ResEncoder = hpdf_ResNewObj<HPDF_OBJ_ENCODER, noEncoder>;
using ResImage = hpdf_ResNewObj<HPDF_OBJ_IMAGE, noImage>;

// newDoc, freeDoc and freeDocAll discard what the document's child commands
// stand for, so those commands go first. Deleting them may run delete
// traces; afterwards the document itself must still be there. The pages'
// saved graphics states go too, as libharu would lose them.
int DropChildren(hpdf_CallCtx &c)
{
    Tcl_Preserve(c.obj);
    hpdf_ObjDestroyChildren(c.obj);
    const bool alive = c.obj->token != nullptr && c.obj->handle != nullptr;
    Tcl_Release(c.obj);
    if (!alive) {
        Tcl_SetObjResult(c.interp, Tcl_NewStringObj("document deleted while in use", -1));
        return TCL_ERROR;
    }
    hpdf_ReleaseSavedGStates(c.doc());
    Tcl_ResetResult(c.interp);
    return TCL_OK;
}

int NewDocCmd(hpdf_CallCtx &c)
{
    if (DropChildren(c) != TCL_OK) return TCL_ERROR;
    HPDF_NewDoc(c.doc());
    return hpdf_CheckDocError(c.interp, c.obj);
}

template <void (*Free)(HPDF_Doc)> int FreeDocCmd(hpdf_CallCtx &c)
{
    if (DropChildren(c) != TCL_OK) return TCL_ERROR;
    Free(c.doc());
    hpdf_ClearDocError(c);
    return TCL_OK;
}

// Without a document libharu raises an error and returns its code as the
// size; that is no size.
HPDF_UINT32 StreamSize(hpdf_CallCtx &c)
{
    HPDF_UINT32 size = HPDF_GetStreamSize(c.doc());
    return HPDF_GetError(c.doc()) == HPDF_OK ? size : 0;
}

int GetStreamSizeCmd(hpdf_CallCtx &c)
{
    HPDF_UINT32 size = StreamSize(c);
    hpdf_ClearDocError(c);
    Tcl_SetObjResult(c.interp, Tcl_NewWideIntObj(size));
    return TCL_OK;
}

// Between freeDocAll and newDoc libharu has no lists of font definitions
// and encoders, and its use...Fonts and use...Encodings calls, which do not
// check for a document, would register into the missing list.
enum class Registers { Fonts, Encodings };

template <HPDF_STATUS (*Use)(HPDF_Doc), Registers what> int UseSetCmd(hpdf_CallCtx &c)
{
    HPDF_Doc doc = c.doc();
    if ((what == Registers::Fonts ? doc->fontdef_list : doc->encoder_list) == nullptr) {
        return hpdf_ReportError(c.interp, c.obj, HPDF_INVALID_DOCUMENT);
    }
    Use(doc);
    if (hpdf_CheckDocError(c.interp, c.obj) != TCL_OK) return TCL_ERROR;
    return hpdf_ResNone::set(c);
}

// Writing reads the files of delayed PNG images: check them first.
template <hpdf_SubCmdProc *Save> int SaveCmd(hpdf_CallCtx &c)
{
    if (hpdf_CheckDelayedImages(c) != TCL_OK) return TCL_ERROR;
    return Save(c);
}

int ReadFromStreamCmd(hpdf_CallCtx &c)
{
    HPDF_UINT32 size = StreamSize(c);
    if (size == 0) {
        return hpdf_CheckDocError(c.interp, c.obj);
    }
    HPDF_BYTE *buf = reinterpret_cast<HPDF_BYTE *>(ckalloc(size));
    HPDF_UINT32 got = size;
    if (HPDF_ReadFromStream(c.doc(), buf, &got) == HPDF_OK) {
        Tcl_SetObjResult(c.interp, Tcl_NewByteArrayObj(buf, static_cast<int>(got)));
    }
    ckfree(reinterpret_cast<char *>(buf));
    return hpdf_CheckDocError(c.interp, c.obj);
}

std::string Decimal(unsigned __int128 value)
{
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    return digits;
}

// libharu reads the whole image from the buffer without knowing its length,
// so a short buffer must be refused here.
int LoadRawImageFromMemCmd(hpdf_CallCtx &c)
{
    int length = 0;
    Tcl_GetByteArrayFromObj(c.arg(0), &length);
    int width = 0, height = 0, bits = 0;
    int32_t colorSpace = 0;
    if (Tcl_GetIntFromObj(c.interp, c.arg(1), &width) != TCL_OK ||
        Tcl_GetIntFromObj(c.interp, c.arg(2), &height) != TCL_OK ||
        hpdf_GetEnumFromStringObj(c.interp, optionColorSpaceForRawString,
                                  optionColorSpaceForRawEnum, c.arg(3), &colorSpace) != TCL_OK ||
        Tcl_GetIntFromObj(c.interp, c.arg(4), &bits) != TCL_OK) {
        return TCL_ERROR;
    }
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8) {
        Tcl_SetObjResult(c.interp,
                         Tcl_ObjPrintf("bits_per_component must be 1, 2, 4 or 8, not %d", bits));
        return TCL_ERROR;
    }
    // The same value may also have been read as a number above, which
    // frees its bytes: take them only now.
    const unsigned char *bytes = Tcl_GetByteArrayFromObj(c.arg(0), &length);
    // libharu takes both sizes unsigned; 128 bits cannot overflow here.
    const unsigned components = colorSpace == HPDF_CS_DEVICE_RGB    ? 3
                                : colorSpace == HPDF_CS_DEVICE_CMYK ? 4
                                                                    : 1;
    const unsigned __int128 pixelBits =
        static_cast<unsigned __int128>(static_cast<HPDF_UINT>(width)) *
        static_cast<HPDF_UINT>(height) * static_cast<unsigned>(bits);
    const unsigned __int128 needed = (pixelBits + 7) / 8 * components;
    if (needed > static_cast<unsigned __int128>(length)) {
        Tcl_SetObjResult(c.interp,
                         Tcl_ObjPrintf("buf too short for the image: %d bytes given, %s needed",
                                       length, Decimal(needed).c_str()));
        return TCL_ERROR;
    }
    HPDF_Image image = HPDF_LoadRawImageFromMem(
        c.doc(), bytes, static_cast<HPDF_UINT>(width), static_cast<HPDF_UINT>(height),
        static_cast<HPDF_ColorSpace>(colorSpace), static_cast<HPDF_UINT>(bits));
    if (hpdf_CheckDocError(c.interp, c.obj) != TCL_OK) return TCL_ERROR;
    return hpdf_SetNewObjResult(c, HPDF_OBJ_IMAGE, image, noImage);
}

int SetInfoDateAttrCmd(hpdf_CallCtx &c)
{
    int32_t type = 0;
    if (hpdf_GetEnumFromStringObj(c.interp, optionInfoTypeDateString, optionInfoTypeDateEnum,
                                  c.arg(0), &type) != TCL_OK) {
        return TCL_ERROR;
    }
    HPDF_Date date;
    std::memset(&date, 0, sizeof(date));
    HPDF_INT *const fields[] = {&date.year, &date.month,   &date.day,
                                &date.hour, &date.minutes, &date.seconds};
    for (int i = 0; i < 6; ++i) {
        if (Tcl_GetIntFromObj(c.interp, c.arg(1 + i), fields[i]) != TCL_OK) return TCL_ERROR;
    }
    const char ind = Tcl_GetString(c.arg(7))[0];
    if (ind != '+' && ind != '-') {
        Tcl_SetObjResult(c.interp, Tcl_NewStringObj("tzind must be + or -", -1));
        return TCL_ERROR;
    }
    date.ind = ind;
    if (Tcl_GetIntFromObj(c.interp, c.arg(8), &date.off_hour) != TCL_OK ||
        Tcl_GetIntFromObj(c.interp, c.arg(9), &date.off_minutes) != TCL_OK) {
        return TCL_ERROR;
    }
    // libharu bounds the offsets from above only: a negative one would go
    // into the file as a wrong offset ("+47'00'" for -1 hours).
    if (date.off_hour < 0 || date.off_minutes < 0) {
        return hpdf_ReportError(c.interp, c.obj, HPDF_INVALID_DATE_TIME);
    }
    HPDF_SetInfoDateAttr(c.doc(), static_cast<HPDF_InfoType>(type), date);
    return hpdf_CheckDocError(c.interp, c.obj);
}

// createOutline parent title ?encoder?: the title in the encoder's
// encoding, PDFDocEncoding without one.
int CreateOutlineCmd(hpdf_CallCtx &c)
{
    void *parent = nullptr;
    void *encoder = nullptr;
    if (hpdf_ArgOptSameDocObj<HPDF_OBJ_OUTLINE>::get(c, c.arg(0), parent) != TCL_OK ||
        hpdf_ArgOptSameDocObj<HPDF_OBJ_ENCODER>::get(c, c.arg(2), encoder) != TCL_OK) {
        return TCL_ERROR;
    }
    hpdf_TextCodec codec;
    codec.setEncoder(static_cast<HPDF_Encoder>(encoder));
    hpdf_TextValue title;
    if (codec.encode(c.interp, c.arg(1), title.ds.get()) != TCL_OK) return TCL_ERROR;
    HPDF_Outline outline = HPDF_CreateOutline(c.doc(), static_cast<HPDF_Outline>(parent),
                                              title.ds.value(), static_cast<HPDF_Encoder>(encoder));
    if (hpdf_CheckDocError(c.interp, c.obj) != TCL_OK) return TCL_ERROR;
    return hpdf_SetNewObjResult(c, HPDF_OBJ_OUTLINE, outline, noOutline);
}

// libharu stores the information attributes through the document's current
// encoder (setCurrentEncoder), as it stores an outline title through the
// outline's encoder.
void InfoCodec(hpdf_CallCtx &c, hpdf_TextCodec &codec)
{
    codec.setEncoder(c.doc()->cur_encoder);
}

int SetInfoAttrCmd(hpdf_CallCtx &c)
{
    int32_t type = 0;
    if (ArgInfoSet::get(c, c.arg(0), type) != TCL_OK) return TCL_ERROR;
    hpdf_TextCodec codec;
    InfoCodec(c, codec);
    hpdf_TextValue value;
    if (codec.encode(c.interp, c.arg(1), value.ds.get()) != TCL_OK) return TCL_ERROR;
    HPDF_SetInfoAttr(c.doc(), static_cast<HPDF_InfoType>(type), value.ds.value());
    return hpdf_CheckDocError(c.interp, c.obj);
}

int GetInfoAttrCmd(hpdf_CallCtx &c)
{
    int32_t type = 0;
    if (ArgInfoGet::get(c, c.arg(0), type) != TCL_OK) return TCL_ERROR;
    const char *value = HPDF_GetInfoAttr(c.doc(), static_cast<HPDF_InfoType>(type));
    if (hpdf_CheckDocError(c.interp, c.obj) != TCL_OK) return TCL_ERROR;
    // The dates are plain ASCII in every encoding.
    hpdf_TextCodec codec;
    InfoCodec(c, codec);
    Tcl_SetObjResult(c.interp, codec.decode(value));
    return TCL_OK;
}

// Object arguments must come from this document: libharu keeps pointers to
// them (an open action's destination, an outline title's encoder) and
// follows them when saving, after the other document may be gone.
const hpdf_SubCmd docSubCmds[] = {
    {"newDoc", NewDocCmd, 2, 2, nullptr},
    {"freeDoc", FreeDocCmd<HPDF_FreeDoc>, 2, 2, nullptr},
    {"hasDoc", hpdf_CallNoCheck<HPDF_HasDoc, hpdf_ResInt>, 2, 2, nullptr},
    {"freeDocAll", FreeDocCmd<HPDF_FreeDocAll>, 2, 2, nullptr},
    {"saveToStream", SaveCmd<hpdf_Call<HPDF_SaveToStream>>, 2, 2, nullptr},
    {"getStreamSize", GetStreamSizeCmd, 2, 2, nullptr},
    {"readFromStream", ReadFromStreamCmd, 2, 2, nullptr},
    {"resetStream", hpdf_Call<HPDF_ResetStream>, 2, 2, nullptr},
    {"saveToFile", SaveCmd<hpdf_Call<HPDF_SaveToFile, hpdf_ResNone, hpdf_ArgFileName>>, 3, 3,
     "filename"},
    {"setPagesConfiguration", hpdf_Call<HPDF_SetPagesConfiguration, hpdf_ResNone, hpdf_ArgInt>, 3,
     3, "page_par_pages"},
    {"getPageLayout",
     hpdf_Call<HPDF_GetPageLayout,
               hpdf_ResWord<optionPageLayoutString, optionPageLayoutEnum, unknownLayout>>,
     2, 2, nullptr},
    {"setPageLayout", hpdf_Call<HPDF_SetPageLayout, hpdf_ResNone, ArgLayout>, 3, 3, "layout"},
    {"getPageMode",
     hpdf_Call<HPDF_GetPageMode,
               hpdf_ResWord<optionPageModeString, optionPageModeEnum, unknownMode>>,
     2, 2, nullptr},
    {"setPageMode", hpdf_Call<HPDF_SetPageMode, hpdf_ResNone, ArgMode>, 3, 3, "mode"},
    {"getViewerPreference",
     hpdf_Call<HPDF_GetViewerPreference,
               hpdf_ResFlags<optionViewerPreferenceString, optionViewerPreferenceEnum>>,
     2, 2, nullptr},
    {"setViewerPreference", hpdf_Call<HPDF_SetViewerPreference, hpdf_ResNone, ArgViewerPrefs>, 3, 3,
     "flags"},
    {"setOpenAction",
     hpdf_Call<HPDF_SetOpenAction, hpdf_ResNone, hpdf_ArgSameDocObj<HPDF_OBJ_DESTINATION>>, 3, 3,
     "hpdfDestinationObj"},
    {"getPageByIndex", hpdf_Call<HPDF_GetPageByIndex, ResPage, hpdf_ArgInt>, 3, 3, "index"},
    {"getCurrentPage", hpdf_Call<HPDF_GetCurrentPage, ResPage>, 2, 2, nullptr},
    {"addPage", hpdf_Call<HPDF_AddPage, ResPage>, 2, 2, nullptr},
    {"insertPage", hpdf_Call<HPDF_InsertPage, ResPage, hpdf_ArgSameDocObj<HPDF_OBJ_PAGE>>, 3, 3,
     "hpdfPageObj"},
    {"getFont",
     hpdf_Call<HPDF_GetFont, hpdf_ResNewObj<HPDF_OBJ_FONT, noFont>, hpdf_ArgSysText,
               hpdf_ArgOptSysText>,
     3, 4, "fontname ?encodingname?"},
    {"loadType1FontFromFile",
     hpdf_Call<HPDF_LoadType1FontFromFile, hpdf_ResSysText, hpdf_ArgFileName, hpdf_ArgFileName>, 4,
     4, "afmfilename pfmfilename"},
    {"loadTTFontFromFile", hpdf_LoadTTFontCmd, 4, 4, "filename embedding"},
    {"loadTTFontFromFile2", hpdf_LoadTTFontFromCollectionCmd, 5, 5, "filename index embedding"},
    {"addPageLabel",
     hpdf_Call<HPDF_AddPageLabel, hpdf_ResNone, hpdf_ArgInt, ArgNumStyle, hpdf_ArgInt,
               hpdf_ArgDocText>,
     6, 6, "pagenum style firstpage prefix"},
    {"useJPFonts", UseSetCmd<HPDF_UseJPFonts, Registers::Fonts>, 2, 2, nullptr},
    {"useKRFonts", UseSetCmd<HPDF_UseKRFonts, Registers::Fonts>, 2, 2, nullptr},
    {"useCNSFonts", UseSetCmd<HPDF_UseCNSFonts, Registers::Fonts>, 2, 2, nullptr},
    {"useCNTFonts", UseSetCmd<HPDF_UseCNTFonts, Registers::Fonts>, 2, 2, nullptr},
    {"createOutline", CreateOutlineCmd, 4, 5, "parent title ?encoder?"},
    {"getEncoder", hpdf_Call<HPDF_GetEncoder, ResEncoder, hpdf_ArgSysText>, 3, 3, "encodingname"},
    {"getCurrentEncoder", hpdf_Call<HPDF_GetCurrentEncoder, ResEncoder>, 2, 2, nullptr},
    {"setCurrentEncoder", hpdf_Call<HPDF_SetCurrentEncoder, hpdf_ResNone, hpdf_ArgSysText>, 3, 3,
     "encodingname"},
    {"useJPEncodings", UseSetCmd<HPDF_UseJPEncodings, Registers::Encodings>, 2, 2, nullptr},
    {"useKREncodings", UseSetCmd<HPDF_UseKREncodings, Registers::Encodings>, 2, 2, nullptr},
    {"useCNSEncodings", UseSetCmd<HPDF_UseCNSEncodings, Registers::Encodings>, 2, 2, nullptr},
    {"useCNTEncodings", UseSetCmd<HPDF_UseCNTEncodings, Registers::Encodings>, 2, 2, nullptr},
    {"loadPngImageFromFile", hpdf_LoadPngCmd, 3, 3, "filename"},
    {"loadPngImageFromFile2", hpdf_LoadPngDelayedCmd, 3, 3, "filename"},
    {"loadJpegImageFromFile", hpdf_LoadJpegCmd, 3, 3, "filename"},
    {"loadRawImageFromFile",
     hpdf_Call<HPDF_LoadRawImageFromFile, ResImage, hpdf_ArgFileName, hpdf_ArgInt, hpdf_ArgInt,
               ArgRawColor>,
     6, 6, "filename width heifht colorspace"},
    {"loadRawImageFromMem", LoadRawImageFromMemCmd, 7, 7,
     "buf width height colorspace bits_per_component"},
    {"setInfoAttr", SetInfoAttrCmd, 4, 4, "type value"},
    {"getInfoAttr", GetInfoAttrCmd, 3, 3, "type"},
    {"setInfoDateAttr", SetInfoDateAttrCmd, 12, 12,
     "type year month day hour min sec tzind tzhour tzmin"},
    {"setPassword", hpdf_Call<HPDF_SetPassword, hpdf_ResNone, hpdf_ArgText, hpdf_ArgOptText>, 3, 4,
     "ownerpass ?userpass?"},
    {"setPermission", hpdf_Call<HPDF_SetPermission, hpdf_ResNone, ArgPermission>, 3, 3,
     "permission"},
    {"setEncryptionMode",
     hpdf_Call<HPDF_SetEncryptionMode, hpdf_ResNone, ArgEncryptMode, hpdf_ArgInt>, 4, 4,
     "mode keylen"},
    {"setCompressionMode", hpdf_Call<HPDF_SetCompressionMode, hpdf_ResNone, ArgCompression>, 3, 3,
     "mode"},
    {"createExtGState",
     hpdf_Call<HPDF_CreateExtGState, hpdf_ResNewObj<HPDF_OBJ_EXTGSTATE, noExtGState>>, 2, 2,
     nullptr},
    // After the 51 of the original table, so that their order stays.
    {"useUTFEncodings", UseSetCmd<HPDF_UseUTFEncodings, Registers::Encodings>, 2, 2, nullptr},
    {nullptr, nullptr, 0, 0, nullptr},
};

static_assert(sizeof(docSubCmds) / sizeof(docSubCmds[0]) == 52 + 1, "52 document subcommands");

} // namespace

int hpdf_DocObjCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                   Tcl_Obj *const objv[]) noexcept
{
    return hpdf_DispatchSubCmd(docSubCmds, clientData, interp, objc, objv);
}
