// Rectangle and text conversions, and small RAII helpers for Tcl resources.
#ifndef VELLUM_UTIL_H
#define VELLUM_UTIL_H

#include <tcl.h>
#include <hpdf.h>

// List {left bottom right top} to a libharu rectangle. A list of another
// length fails with WHAT " must be {left bottom right top} list."; the
// elements are read from the last to the first.
int hpdf_TclListToHpdfRect(Tcl_Interp *interp, const char *what, Tcl_Obj *listObj,
                           HPDF_Rect *rectOut);

// libharu writes reals with five digits before the point and clamps larger
// ones to this bound; infinities and NaN it writes as tokens no reader
// takes.
constexpr double hpdf_RealLimit = 32767.0;

// A real that libharu writes into the file: Tcl's real conversion, then
// refused unless finite and within -32767..32767.
int hpdf_GetPdfReal(Tcl_Interp *interp, Tcl_Obj *valueObj, double *out);

// Checks a real computed from the arguments (a circle's extent, a relative
// text position) the same way; what names it in the message.
int hpdf_CheckPdfReal(Tcl_Interp *interp, const char *what, double value);

// A real used only to measure: finite, and finite in single precision.
int hpdf_GetMeasureReal(Tcl_Interp *interp, Tcl_Obj *valueObj, double *out);

// A file name holding a zero character is refused as Tcl's open refuses it
// (the C library would cut the name there). Leaves a message on failure.
int hpdf_CheckFileName(Tcl_Interp *interp, Tcl_Obj *nameObj);

// True when the value's current internal type is Tcl's byte array.
bool hpdf_IsByteArray(Tcl_Obj *valueObj);

// The bytes handed to libharu as text: a byte array passes unchanged,
// anything else is converted from UTF-8 to the system encoding. dstring is
// (re)initialised here and must hold nothing; the caller frees it after the
// libharu call.
const char *hpdf_TclObjToHpdfText(Tcl_Obj *valueObj, Tcl_DString *dstring);

// A file, font or encoding name: UTF-8 to the system encoding.
const char *hpdf_TclObjToSystemText(Tcl_Obj *valueObj, Tcl_DString *dstring);

// A text that libharu returns, from the system encoding to a new string
// value; a missing text gives the empty string.
Tcl_Obj *hpdf_SystemTextToTclObj(const char *text);

// Characters in the first nbytes of a text in the system encoding, counted
// after converting back to UTF-8 (how far libharu got, in script terms).
int hpdf_SystemTextCharCount(const char *text, int nbytes);

// A Tcl dynamic string that frees itself.
class hpdf_DString
{
public:
    hpdf_DString() { Tcl_DStringInit(&ds_); }
    ~hpdf_DString() { Tcl_DStringFree(&ds_); }
    hpdf_DString(const hpdf_DString &) = delete;
    hpdf_DString &operator=(const hpdf_DString &) = delete;
    Tcl_DString *get() { return &ds_; }
    const char *value() const { return ds_.string; }
    int length() const { return ds_.length; }

private:
    Tcl_DString ds_;
};

// A held reference to a Tcl value.
class hpdf_ObjRef
{
public:
    explicit hpdf_ObjRef(Tcl_Obj *obj = nullptr) : obj_(obj)
    {
        if (obj_) Tcl_IncrRefCount(obj_);
    }
    ~hpdf_ObjRef()
    {
        if (obj_) Tcl_DecrRefCount(obj_);
    }
    hpdf_ObjRef(const hpdf_ObjRef &) = delete;
    hpdf_ObjRef &operator=(const hpdf_ObjRef &) = delete;
    Tcl_Obj *get() const { return obj_; }

private:
    Tcl_Obj *obj_;
};

#endif
