// libharu error codes as messages, the error callback, and the common
// failure step of the object commands.
#include "vellum_error.h"

#include <array>
#include <cstring>

#include "vellum_obj.h"

namespace
{

// Pairs a libharu status code with a string; the message table and the name table below both use
// this shape, so the same record type serves both lookups.
struct CodeText {
    HPDF_STATUS code;
    const char *text;
};

// These bounds size the message array built below, and codes outside them get kUnknown without any
// lookup. Every entry of kCodeTexts must lie inside them, because each entry is stored at its code
// minus kFirstCode. kCodeNames also lists 0x1083 to 0x1085, so those codes get a name but their
// message is kUnknown.
constexpr HPDF_STATUS kFirstCode = 0x1001;
constexpr HPDF_STATUS kLastCode = 0x1082;
// Returned for codes outside the bounds and for codes inside them that have no text, such as
// 0x1006 or 0x100D.
constexpr const char *kUnknown = "unknown error code";

// Codes inside the range without an entry have no text of their own.
// kept: every text below as it stands, odd spellings and abbreviations
// ("err", "pallet", "jww") included; scripts compare them.
constexpr CodeText kCodeTexts[] = {
    {0x1001, "hpdf array count err"},
    {0x1002, "hpdf array item not found"},
    {0x1003, "hpdf array item unexpected type"},
    {0x1004, "hpdf binary length err"},
    {0x1005, "hpdf cannot get pallet"},
    {0x1007, "hpdf dict count err"},
    {0x1008, "hpdf dict item not found"},
    {0x1009, "hpdf dict item unexpected type"},
    {0x100A, "hpdf dict stream length not found"},
    {0x100B, "hpdf doc encryptdict not found"},
    {0x100C, "hpdf doc invalid object"},
    {0x100E, "hpdf duplicate registration"},
    {0x100F, "hpdf exceed jww code num limit"},
    {0x1011, "hpdf encrypt invalid password"},
    {0x1013, "hpdf err unknown class"},
    {0x1014, "hpdf exceed gstate limit"},
    {0x1015, "hpdf faild to alloc mem"}, // kept: "faild" as scripts match it
    {0x1016, "hpdf file io error"},
    {0x1017, "hpdf file open error"},
    {0x1019, "hpdf font exists"},
    {0x101A, "hpdf font invalid widths table"},
    {0x101B, "hpdf invalid afm header"},
    {0x101C, "hpdf invalid annotation"},
    {0x101E, "hpdf invalid bit per component"},
    {0x101F, "hpdf invalid char matrics data"},
    {0x1020, "hpdf invalid color space"},
    {0x1021, "hpdf invalid compression mode"},
    {0x1022, "hpdf invalid date time"},
    {0x1023, "hpdf invalid destination"},
    {0x1025, "hpdf invalid document"},
    {0x1026, "hpdf invalid document state"},
    {0x1027, "hpdf invalid encoder"},
    {0x1028, "hpdf invalid encoder type"},
    {0x102B, "hpdf invalid encoding name"},
    {0x102C, "hpdf invalid encrypt key len"},
    {0x102D, "hpdf invalid fontdef data"},
    {0x102E, "hpdf invalid fontdef type"},
    {0x102F, "hpdf invalid font name"},
    {0x1030, "hpdf invalid image"},
    {0x1031, "hpdf invalid jpeg data"},
    {0x1032, "hpdf invalid n data"},
    {0x1033, "hpdf invalid object"},
    {0x1034, "hpdf invalid obj id"},
    {0x1035, "hpdf invalid operation"},
    {0x1036, "hpdf invalid outline"},
    {0x1037, "hpdf invalid page"},
    {0x1038, "hpdf invalid pages"},
    {0x1039, "hpdf invalid parameter"},
    {0x103B, "hpdf invalid png image"},
    {0x103C, "hpdf invalid stream"},
    {0x103D, "hpdf missing file name entry"},
    {0x103F, "hpdf invalid ttc file"},
    {0x1040, "hpdf invalid ttc index"},
    {0x1041, "hpdf invalid wx data"},
    {0x1042, "hpdf item not found"},
    {0x1043, "hpdf libpng error"},
    {0x1044, "hpdf name invalid value"},
    {0x1045, "hpdf name out of range"},
    {0x1048, "hpdf page invalid param count"},
    {0x1049, "hpdf pages missing kids entry"},
    {0x104A, "hpdf page cannot find object"},
    {0x104B, "hpdf page cannot get root pages"},
    {0x104C, "hpdf page cannot restore gstate"},
    {0x104D, "hpdf page cannot set parent"},
    {0x104E, "hpdf page font not found"},
    {0x104F, "hpdf page invalid font"},
    {0x1050, "hpdf page invalid font size"},
    {0x1051, "hpdf page invalid gmode"},
    {0x1052, "hpdf page invalid index"},
    {0x1053, "hpdf page invalid rotate value"},
    {0x1054, "hpdf page invalid size"},
    {0x1055, "hpdf page invalid xobject"},
    {0x1056, "hpdf page out of range"},
    {0x1057, "hpdf real out of range"},
    {0x1058, "hpdf stream eof"},
    {0x1059, "hpdf stream readln continue"},
    {0x105B, "hpdf string out of range"},
    {0x105C, "hpdf this func was skipped"},
    {0x105D, "hpdf ttf cannot embedding font"},
    {0x105E, "hpdf ttf invalid cmap"},
    {0x105F, "hpdf ttf invalid fomat"},
    {0x1060, "hpdf ttf missing table"},
    {0x1061, "hpdf unsupported font type"},
    {0x1062, "hpdf unsupported func"},
    {0x1063, "hpdf unsupported jpeg format"},
    {0x1064, "hpdf unsupported type1 font"},
    {0x1065, "hpdf xref count err"},
    {0x1066, "hpdf zlib error"},
    {0x1067, "hpdf invalid page index"},
    {0x1068, "hpdf invalid uri"},
    {0x1069, "hpdf page layout out of range"},
    {0x1070, "hpdf page mode out of range"},
    {0x1071, "hpdf page num style out of range"},
    {0x1072, "hpdf annot invalid icon"},
    {0x1073, "hpdf annot invalid border style"},
    {0x1074, "hpdf page invalid direction"},
    {0x1075, "hpdf invalid font"},
    {0x1076, "hpdf page insufficient space"},
    {0x1077, "hpdf page invalid display time"},
    {0x1078, "hpdf page invalid transition time"},
    {0x1079, "hpdf invalid page slideshow type"},
    {0x1080, "hpdf ext gstate out of range"},
    {0x1081, "hpdf invalid ext gstate"},
    {0x1082, "hpdf ext gstate read only"},
};

// libharu's names of its error codes, as scripts see them in -errorcode.
constexpr CodeText kCodeNames[] = {
    {0x1001, "ARRAY_COUNT_ERR"},
    {0x1002, "ARRAY_ITEM_NOT_FOUND"},
    {0x1003, "ARRAY_ITEM_UNEXPECTED_TYPE"},
    {0x1004, "BINARY_LENGTH_ERR"},
    {0x1005, "CANNOT_GET_PALLET"},
    {0x1007, "DICT_COUNT_ERR"},
    {0x1008, "DICT_ITEM_NOT_FOUND"},
    {0x1009, "DICT_ITEM_UNEXPECTED_TYPE"},
    {0x100A, "DICT_STREAM_LENGTH_NOT_FOUND"},
    {0x100B, "DOC_ENCRYPTDICT_NOT_FOUND"},
    {0x100C, "DOC_INVALID_OBJECT"},
    {0x100E, "DUPLICATE_REGISTRATION"},
    {0x100F, "EXCEED_JWW_CODE_NUM_LIMIT"},
    {0x1011, "ENCRYPT_INVALID_PASSWORD"},
    {0x1013, "ERR_UNKNOWN_CLASS"},
    {0x1014, "EXCEED_GSTATE_LIMIT"},
    {0x1015, "FAILD_TO_ALLOC_MEM"},
    {0x1016, "FILE_IO_ERROR"},
    {0x1017, "FILE_OPEN_ERROR"},
    {0x1019, "FONT_EXISTS"},
    {0x101A, "FONT_INVALID_WIDTHS_TABLE"},
    {0x101B, "INVALID_AFM_HEADER"},
    {0x101C, "INVALID_ANNOTATION"},
    {0x101E, "INVALID_BIT_PER_COMPONENT"},
    {0x101F, "INVALID_CHAR_MATRICS_DATA"},
    {0x1020, "INVALID_COLOR_SPACE"},
    {0x1021, "INVALID_COMPRESSION_MODE"},
    {0x1022, "INVALID_DATE_TIME"},
    {0x1023, "INVALID_DESTINATION"},
    {0x1025, "INVALID_DOCUMENT"},
    {0x1026, "INVALID_DOCUMENT_STATE"},
    {0x1027, "INVALID_ENCODER"},
    {0x1028, "INVALID_ENCODER_TYPE"},
    {0x102B, "INVALID_ENCODING_NAME"},
    {0x102C, "INVALID_ENCRYPT_KEY_LEN"},
    {0x102D, "INVALID_FONTDEF_DATA"},
    {0x102E, "INVALID_FONTDEF_TYPE"},
    {0x102F, "INVALID_FONT_NAME"},
    {0x1030, "INVALID_IMAGE"},
    {0x1031, "INVALID_JPEG_DATA"},
    {0x1032, "INVALID_N_DATA"},
    {0x1033, "INVALID_OBJECT"},
    {0x1034, "INVALID_OBJ_ID"},
    {0x1035, "INVALID_OPERATION"},
    {0x1036, "INVALID_OUTLINE"},
    {0x1037, "INVALID_PAGE"},
    {0x1038, "INVALID_PAGES"},
    {0x1039, "INVALID_PARAMETER"},
    {0x103B, "INVALID_PNG_IMAGE"},
    {0x103C, "INVALID_STREAM"},
    {0x103D, "MISSING_FILE_NAME_ENTRY"},
    {0x103F, "INVALID_TTC_FILE"},
    {0x1040, "INVALID_TTC_INDEX"},
    {0x1041, "INVALID_WX_DATA"},
    {0x1042, "ITEM_NOT_FOUND"},
    {0x1043, "LIBPNG_ERROR"},
    {0x1044, "NAME_INVALID_VALUE"},
    {0x1045, "NAME_OUT_OF_RANGE"},
    {0x1048, "PAGE_INVALID_PARAM_COUNT"},
    {0x1049, "PAGES_MISSING_KIDS_ENTRY"},
    {0x104A, "PAGE_CANNOT_FIND_OBJECT"},
    {0x104B, "PAGE_CANNOT_GET_ROOT_PAGES"},
    {0x104C, "PAGE_CANNOT_RESTORE_GSTATE"},
    {0x104D, "PAGE_CANNOT_SET_PARENT"},
    {0x104E, "PAGE_FONT_NOT_FOUND"},
    {0x104F, "PAGE_INVALID_FONT"},
    {0x1050, "PAGE_INVALID_FONT_SIZE"},
    {0x1051, "PAGE_INVALID_GMODE"},
    {0x1052, "PAGE_INVALID_INDEX"},
    {0x1053, "PAGE_INVALID_ROTATE_VALUE"},
    {0x1054, "PAGE_INVALID_SIZE"},
    {0x1055, "PAGE_INVALID_XOBJECT"},
    {0x1056, "PAGE_OUT_OF_RANGE"},
    {0x1057, "REAL_OUT_OF_RANGE"},
    {0x1058, "STREAM_EOF"},
    {0x1059, "STREAM_READLN_CONTINUE"},
    {0x105B, "STRING_OUT_OF_RANGE"},
    {0x105C, "THIS_FUNC_WAS_SKIPPED"},
    {0x105D, "TTF_CANNOT_EMBEDDING_FONT"},
    {0x105E, "TTF_INVALID_CMAP"},
    {0x105F, "TTF_INVALID_FOMAT"},
    {0x1060, "TTF_MISSING_TABLE"},
    {0x1061, "UNSUPPORTED_FONT_TYPE"},
    {0x1062, "UNSUPPORTED_FUNC"},
    {0x1063, "UNSUPPORTED_JPEG_FORMAT"},
    {0x1064, "UNSUPPORTED_TYPE1_FONT"},
    {0x1065, "XREF_COUNT_ERR"},
    {0x1066, "ZLIB_ERROR"},
    {0x1067, "INVALID_PAGE_INDEX"},
    {0x1068, "INVALID_URI"},
    {0x1069, "PAGE_LAYOUT_OUT_OF_RANGE"},
    {0x1070, "PAGE_MODE_OUT_OF_RANGE"},
    {0x1071, "PAGE_NUM_STYLE_OUT_OF_RANGE"},
    {0x1072, "ANNOT_INVALID_ICON"},
    {0x1073, "ANNOT_INVALID_BORDER_STYLE"},
    {0x1074, "PAGE_INVALID_DIRECTION"},
    {0x1075, "INVALID_FONT"},
    {0x1076, "PAGE_INSUFFICIENT_SPACE"},
    {0x1077, "PAGE_INVALID_DISPLAY_TIME"},
    {0x1078, "PAGE_INVALID_TRANSITION_TIME"},
    {0x1079, "INVALID_PAGE_SLIDESHOW_TYPE"},
    {0x1080, "EXT_GSTATE_OUT_OF_RANGE"},
    {0x1081, "INVALID_EXT_GSTATE"},
    {0x1082, "EXT_GSTATE_READ_ONLY"},
    {0x1083, "INVALID_U3D_DATA"},
    {0x1084, "NAME_CANNOT_GET_NAMES"},
    {0x1085, "INVALID_ICC_COMPONENT_NUM"},
};

// Indexed by code minus the first code.
constexpr std::array<const char *, kLastCode - kFirstCode + 1> kMessages = [] {
    // The empty braces start every slot as nullptr, so codes with no entry stay null. For example,
    // 0x1006 gives index 5, which stays null, and hpdf_GetErrorMessage turns that null into
    // kUnknown.
    std::array<const char *, kLastCode - kFirstCode + 1> table{};
    for (const CodeText &entry : kCodeTexts) {
        // For example, 0x1015 minus 0x1001 is 0x14, so slot 20 holds "hpdf faild to alloc mem". If
        // a code appeared twice, the later text would overwrite the earlier one.
        table[entry.code - kFirstCode] = entry.text;
    }
    return table;
}();

} // namespace

// Searches kCodeNames from the start and returns the first match. HPDF_OK (0) and any unlisted
// code give "UNKNOWN", and that word also ends up in -errorcode for such codes.
const char *hpdf_GetErrorName(HPDF_STATUS code)
{
    // Only failures look names up.
    for (const CodeText &entry : kCodeNames) {
        if (entry.code == code) return entry.text;
    }
    return "UNKNOWN";
}

// Builds the -errorcode list from the name table and the code printed as four or more uppercase
// hex digits. For example, 0x1017 with no detail gives {HPDF FILE_OPEN_ERROR 0x1017}, and with a
// detail the list gets a fourth word.
void hpdf_SetErrorCode(Tcl_Interp *interp, HPDF_STATUS code, const char *detail)
{
    // The fourth slot is only a placeholder; because count starts at 3, that slot is read only
    // after a detail has been stored in it.
    Tcl_Obj *words[4] = {Tcl_NewStringObj("HPDF", -1),
                         Tcl_NewStringObj(hpdf_GetErrorName(code), -1),
                         Tcl_ObjPrintf("0x%04X", static_cast<unsigned>(code)), nullptr};
    int count = 3;
    if (detail != nullptr) {
        words[count++] = Tcl_NewStringObj(detail, -1);
    }
    // The new word objects start with no references, and the list takes them over, so nothing here
    // needs to be released.
    Tcl_SetObjErrorCode(interp, Tcl_NewListObj(count, words));
    // The detail goes into both -errorcode and errorInfo. Without this step an uncaught error
    // would show only the message, with no file or reason.
    if (detail != nullptr) {
        // Shown with the message when a script does not catch the error.
        Tcl_AppendObjToErrorInfo(interp, Tcl_ObjPrintf("\n    (%s)", detail));
    }
}

// The varargs list must end with a null pointer of type char*; {HPDF USAGE} marks a wrong word
// count.
void hpdf_SetUsageErrorCode(Tcl_Interp *interp)
{
    Tcl_SetErrorCode(interp, "HPDF", "USAGE", (char *)nullptr);
}

// Same form as the usage code; {HPDF ARGS} marks a value that could not be converted.
void hpdf_SetArgsErrorCode(Tcl_Interp *interp)
{
    Tcl_SetErrorCode(interp, "HPDF", "ARGS", (char *)nullptr);
}

bool hpdf_HasHpdfErrorCode(Tcl_Interp *interp)
{
    // Tcl_GetReturnOptions hands back a dictionary with no references. The increment keeps it
    // alive while it is searched, and the decrement at the end frees it.
    Tcl_Obj *options = Tcl_GetReturnOptions(interp, TCL_ERROR);
    Tcl_IncrRefCount(options);
    Tcl_Obj *key = Tcl_NewStringObj("-errorcode", -1);
    Tcl_IncrRefCount(key);
    Tcl_Obj *code = nullptr;
    bool hpdf = false;
    Tcl_Obj *first = nullptr;
    // Passing a null interpreter to both lookups keeps a missing key, or a value that is not a
    // list, from writing a message over the current result. An absent key or an empty list leaves
    // code or first null, and the answer stays false.
    if (Tcl_DictObjGet(nullptr, options, key, &code) == TCL_OK && code != nullptr &&
        Tcl_ListObjIndex(nullptr, code, 0, &first) == TCL_OK && first != nullptr) {
        // Only the first word is compared, and it must equal HPDF exactly, so {HPDF USAGE}, {HPDF
        // ARGS} and the libharu error lists all count.
        hpdf = std::strcmp(Tcl_GetString(first), "HPDF") == 0;
    }
    // Both references taken above are released here, so each path through the check leaves the
    // counts as it found them.
    Tcl_DecrRefCount(key);
    Tcl_DecrRefCount(options);
    return hpdf;
}

// Checks the range first, then looks up the table. For example, 0x1083 fails the range test,
// 0x1006 passes it but finds a null slot, and both give kUnknown.
const char *hpdf_GetErrorMessage(HPDF_STATUS code)
{
    if (code < kFirstCode || code > kLastCode) return kUnknown;
    const char *text = kMessages[code - kFirstCode];
    return text != nullptr ? text : kUnknown;
}

void hpdf_error_handler(HPDF_STATUS errorNo, HPDF_STATUS, void *userData) noexcept
{
    // Messages of several errors raised by one call stand one after the
    // other; the same error raised again as libharu unwinds (a string
    // refused, then the call that gave it) is said once. The detail code
    // adds nothing a script can use.
    Tcl_Interp *interp = static_cast<Tcl_Interp *>(userData);
    // Without an interpreter as user data there is no result to append to, so the error is dropped
    // here.
    if (interp == nullptr) return;
    const char *message = hpdf_GetErrorMessage(errorNo);
    int length = 0;
    // Compares the end of the current result with the message. If the result already ends with
    // "hpdf invalid parameter" and the same code arrives again, nothing is added; a different
    // message is appended directly after the existing text.
    const char *result = Tcl_GetStringFromObj(Tcl_GetObjResult(interp), &length);
    const std::size_t size = std::strlen(message);
    // The length test keeps the comparison from starting before the first byte of the result when
    // the message is longer than the result.
    if (static_cast<std::size_t>(length) >= size &&
        std::memcmp(result + length - size, message, size) == 0) {
        return;
    }
    Tcl_AppendResult(interp, message, (char *)nullptr);
}

// Called after a failed call. Messages that hpdf_error_handler appended during the call are kept,
// and the code's own message is used only when the handler wrote nothing.
int hpdf_ReportError(Tcl_Interp *interp, hpdf_Obj *obj, HPDF_STATUS code)
{
    // An empty result means no callback message arrived, for example when the failure was detected
    // before libharu reported it.
    if (Tcl_GetString(Tcl_GetObjResult(interp))[0] == '\0') {
        Tcl_ResetResult(interp);
        Tcl_AppendResult(interp, hpdf_GetErrorMessage(code), (char *)nullptr);
    }
    // The error code is set without a detail; file errors that need a detail set their own code
    // through hpdf_SetErrorCode.
    hpdf_SetErrorCode(interp, code, nullptr);
    // The document's error is cleared only when a document handle exists, so a null obj or a root
    // without a handle skips this step. Clearing it keeps the next hpdf_CheckDocError from
    // reporting this same failure again.
    if (obj != nullptr && obj->root != nullptr && obj->root->handle != nullptr) {
        HPDF_ResetError(hpdf_ObjDoc(obj));
    }
    return TCL_ERROR;
}

// Used after libharu calls whose return value carries no status, such as text measuring: the
// document's last error decides the outcome. Unlike the guarded reset in hpdf_ReportError, it
// calls hpdf_ObjDoc on obj without a check.
int hpdf_CheckDocError(Tcl_Interp *interp, hpdf_Obj *obj)
{
    HPDF_STATUS code = HPDF_GetError(hpdf_ObjDoc(obj));
    return code == HPDF_OK ? TCL_OK : hpdf_ReportError(interp, obj, code);
}

// Used when the call itself returns the status; HPDF_OK is 0, and any other value is passed on to
// hpdf_ReportError.
int hpdf_CheckStatus(Tcl_Interp *interp, hpdf_Obj *obj, HPDF_STATUS status)
{
    return status == HPDF_OK ? TCL_OK : hpdf_ReportError(interp, obj, status);
}
