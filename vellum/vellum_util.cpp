// Rectangle and text conversions between scripts and libharu.
#include "vellum_util.h"

#include <cfloat>
#include <cmath>
#include <cstring>

int hpdf_TclListToHpdfRect(Tcl_Interp *interp, const char *what, Tcl_Obj *listObj,
                           HPDF_Rect *rectOut)
{
    int count = 0;
    Tcl_Obj **elements = nullptr;
    // A value that is not a well-formed list fails here with Tcl's own parse message, not the
    // length message below.
    if (Tcl_ListObjGetElements(interp, listObj, &count, &elements) != TCL_OK) {
        return TCL_ERROR;
    }
    // A three-element list such as {0 0 612} gives count 3 and is refused before any element is
    // read as a number.
    if (count != 4) {
        Tcl_ResetResult(interp);
        Tcl_AppendResult(interp, what, " must be {left bottom right top} list.", (char *)nullptr);
        return TCL_ERROR;
    }
    // Read from the last element down: with several bad elements the
    // message names the last of them.
    double v[4];
    for (int i = 3; i >= 0; --i) {
        if (hpdf_GetPdfReal(interp, elements[i], &v[i]) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    // rectOut is written only after all four elements pass, so on any failure the caller's
    // rectangle is left unchanged.
    rectOut->left = static_cast<HPDF_REAL>(v[0]);
    rectOut->bottom = static_cast<HPDF_REAL>(v[1]);
    rectOut->right = static_cast<HPDF_REAL>(v[2]);
    rectOut->top = static_cast<HPDF_REAL>(v[3]);
    return TCL_OK;
}

int hpdf_GetPdfReal(Tcl_Interp *interp, Tcl_Obj *valueObj, double *out)
{
    if (Tcl_GetDoubleFromObj(interp, valueObj, out) != TCL_OK) return TCL_ERROR;
    // For example, -32767 passes and 32767.5 fails. NaN and infinities fail isfinite. On failure
    // *out still holds the rejected number.
    if (std::isfinite(*out) && std::fabs(*out) <= hpdf_RealLimit) return TCL_OK;
    Tcl_SetObjResult(interp,
                     Tcl_ObjPrintf("expected a real number between -32767 and 32767 but got \"%s\"",
                                   Tcl_GetString(valueObj)));
    return TCL_ERROR;
}

int hpdf_CheckPdfReal(Tcl_Interp *interp, const char *what, double value)
{
    // With %g a computed 40000 shows as "40000" and a huge value in exponent form.
    if (std::isfinite(value) && std::fabs(value) <= hpdf_RealLimit) return TCL_OK;
    Tcl_SetObjResult(
        interp, Tcl_ObjPrintf("%s would be %g: reals in the file must lie between -32767 and 32767",
                              what, value));
    return TCL_ERROR;
}

int hpdf_GetMeasureReal(Tcl_Interp *interp, Tcl_Obj *valueObj, double *out)
{
    if (Tcl_GetDoubleFromObj(interp, valueObj, out) != TCL_OK) return TCL_ERROR;
    // A double such as 1e39 is finite but would become infinity in single precision, so it is
    // refused.
    if (std::isfinite(*out) && std::fabs(*out) <= FLT_MAX) return TCL_OK;
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("expected a finite real number but got \"%s\"",
                                           Tcl_GetString(valueObj)));
    return TCL_ERROR;
}

int hpdf_CheckFileName(Tcl_Interp *interp, Tcl_Obj *nameObj)
{
    int length = 0;
    const char *name = Tcl_GetStringFromObj(nameObj, &length);
    // Tcl keeps a zero character as the two bytes C0 80.
    for (int i = 0; i + 1 < length; ++i) {
        if (static_cast<unsigned char>(name[i]) == 0xC0 &&
            static_cast<unsigned char>(name[i + 1]) == 0x80) {
            Tcl_SetObjResult(
                interp,
                Tcl_ObjPrintf("couldn't open \"%s\": filename is invalid on this platform", name));
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

bool hpdf_IsByteArray(Tcl_Obj *valueObj)
{
    // Looked up once, on the first call. The null check keeps a value with no internal type from
    // matching if the lookup found no such type.
    static const Tcl_ObjType *const byteArrayType = Tcl_GetObjType("bytearray");
    return valueObj->typePtr != nullptr && valueObj->typePtr == byteArrayType;
}

const char *hpdf_TclObjToHpdfText(Tcl_Obj *valueObj, Tcl_DString *dstring)
{
    if (hpdf_IsByteArray(valueObj)) {
        int length = 0;
        const unsigned char *bytes = Tcl_GetByteArrayFromObj(valueObj, &length);
        Tcl_DStringInit(dstring);
        // Appending by length keeps any zero bytes inside the array; libharu still stops at the
        // first of them.
        Tcl_DStringAppend(dstring, reinterpret_cast<const char *>(bytes), length);
        // One explicit zero byte: libharu reads up to the first one.
        Tcl_DStringAppend(dstring, "", 1);
        return Tcl_DStringValue(dstring);
    }
    return hpdf_TclObjToSystemText(valueObj, dstring);
}

// Plain ASCII is its own UTF-8: the conversion can be skipped (drawing text
// is the hot path). Tcl's own form writes a zero character as two bytes, so
// any byte outside 1..127 takes the general path.
static bool IsPlainAscii(const char *text, int length)
{
    // Empty text counts as plain ASCII, so it takes the fast path when the encoding allows.
    for (int i = 0; i < length; ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte == 0 || byte >= 0x80) {
            return false;
        }
    }
    return true;
}

const char *hpdf_TclObjToSystemText(Tcl_Obj *valueObj, Tcl_DString *dstring)
{
    int length = 0;
    const char *utf = Tcl_GetStringFromObj(valueObj, &length);
    // The copy is taken only when the system encoding is UTF-8; under any other encoding even
    // ASCII goes through the conversion.
    if (IsPlainAscii(utf, length) && std::strcmp(Tcl_GetEncodingName(nullptr), "utf-8") == 0) {
        Tcl_DStringInit(dstring);
        Tcl_DStringAppend(dstring, utf, length);
        return Tcl_DStringValue(dstring);
    }
    // This call initialises dstring itself before filling it.
    return Tcl_UtfToExternalDString(nullptr, utf, length, dstring);
}

Tcl_Obj *hpdf_SystemTextToTclObj(const char *text)
{
    if (text == nullptr) {
        return Tcl_NewObj();
    }
    Tcl_DString ds;
    // Length -1 reads up to the first zero byte.
    Tcl_ExternalToUtfDString(nullptr, text, -1, &ds);
    // The new value copies the converted bytes, so the dynamic string can be freed right after.
    Tcl_Obj *result = Tcl_NewStringObj(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
    Tcl_DStringFree(&ds);
    return result;
}

int hpdf_SystemTextCharCount(const char *text, int nbytes)
{
    // A null text or a count of zero or less returns 0 without converting anything.
    if (text == nullptr || nbytes <= 0) {
        return 0;
    }
    Tcl_DString ds;
    Tcl_ExternalToUtfDString(nullptr, text, nbytes, &ds);
    // With a UTF-8 system encoding, "héllo" with nbytes 3 covers 'h' and the two-byte 'é', so the
    // count is 2.
    int count = Tcl_NumUtfChars(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
    Tcl_DStringFree(&ds);
    return count;
}
