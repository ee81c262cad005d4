// libharu error codes as messages, the error callback, and the common
// failure step of the object commands.
#include "vellum_error.h"

#include <array>

#include "vellum_obj.h"

namespace {

struct CodeText {
    HPDF_STATUS code;
    const char *text;
};

constexpr HPDF_STATUS kFirstCode = 0x1001;
constexpr HPDF_STATUS kLastCode = 0x1082;
constexpr const char *kUnknown = "unknown error code";

// Codes inside the range without an entry have no text of their own.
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
    {0x1015, "hpdf faild to alloc mem"},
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

// Indexed by code minus the first code.
constexpr std::array<const char *, kLastCode - kFirstCode + 1> kMessages = [] {
    std::array<const char *, kLastCode - kFirstCode + 1> table{};
    for (const CodeText &entry : kCodeTexts) {
        table[entry.code - kFirstCode] = entry.text;
    }
    return table;
}();

} // namespace

const char *hpdf_getErrorMessage(HPDF_STATUS code)
{
    if (code < kFirstCode || code > kLastCode) return kUnknown;
    const char *text = kMessages[code - kFirstCode];
    return text != nullptr ? text : kUnknown;
}

void hpdf_error_handler(HPDF_STATUS errorNo, HPDF_STATUS, void *userData)
{
    // Messages of several errors raised by one call stand one after the
    // other. The detail code adds nothing a script can use.
    Tcl_Interp *interp = static_cast<Tcl_Interp *>(userData);
    if (interp != nullptr) {
        Tcl_AppendResult(interp, hpdf_getErrorMessage(errorNo), (char *)nullptr);
    }
}

int hpdf_ReportError(Tcl_Interp *interp, hpdf_Obj *obj, HPDF_STATUS code)
{
    if (Tcl_GetString(Tcl_GetObjResult(interp))[0] == '\0') {
        Tcl_ResetResult(interp);
        Tcl_AppendResult(interp, hpdf_getErrorMessage(code), (char *)nullptr);
    }
    if (obj != nullptr && obj->root != nullptr && obj->root->handle != nullptr) {
        HPDF_ResetError(hpdf_ObjDoc(obj));
    }
    return TCL_ERROR;
}

int hpdf_CheckDocError(Tcl_Interp *interp, hpdf_Obj *obj)
{
    HPDF_STATUS code = HPDF_GetError(hpdf_ObjDoc(obj));
    return code == HPDF_OK ? TCL_OK : hpdf_ReportError(interp, obj, code);
}

int hpdf_CheckStatus(Tcl_Interp *interp, hpdf_Obj *obj, HPDF_STATUS status)
{
    return status == HPDF_OK ? TCL_OK : hpdf_ReportError(interp, obj, status);
}
