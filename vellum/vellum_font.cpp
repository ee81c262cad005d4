// The font object command: a font's names and metrics, and text measured in
// the font without a page.
#include <climits>
#include <cmath>
#include <cstring>

#include "vellum_objcmds.h"
#include "vellum_page_args.h"
#include "vellum_table.h"

namespace
{

// The first len characters of a value (bytes of a byte array) as a new
// value of the same nature, so that the value-to-text rule treats it alike.
Tcl_Obj *FirstChars(Tcl_Obj *o, int len)
{
    if (len < 0) len = 0;
    if (hpdf_IsByteArray(o)) {
        int size = 0;
        const unsigned char *bytes = Tcl_GetByteArrayFromObj(o, &size);
        return Tcl_NewByteArrayObj(bytes, len < size ? len : size);
    }
    int size = 0;
    const char *str = Tcl_GetStringFromObj(o, &size);
    const int chars = Tcl_NumUtfChars(str, size);
    const char *end = Tcl_UtfAtIndex(str, len < chars ? len : chars);
    return Tcl_NewStringObj(str, static_cast<int>(end - str));
}

// The byte count of a converted text, without the zero byte that the
// value-to-text rule appends to a byte array.
HPDF_UINT TextBytes(hpdf_TextValue &text, Tcl_Obj *from)
{
    const int length = text.ds.length() - (hpdf_IsByteArray(from) ? 1 : 0);
    return static_cast<HPDF_UINT>(length > 0 ? length : 0);
}

// len limited to 0..size.
HPDF_UINT ClampLength(int len, HPDF_UINT size)
{
    if (len <= 0) return 0;
    return static_cast<HPDF_UINT>(len) < size ? static_cast<HPDF_UINT>(len) : size;
}

// The code of the first character; 0 for an empty argument.
struct ArgFirstChar {
    using Value = HPDF_UNICODE;
    static int get(hpdf_CallCtx &, Tcl_Obj *o, Value &v)
    {
        v = Tcl_GetCharLength(o) > 0 ? static_cast<HPDF_UNICODE>(Tcl_GetUniChar(o, 0)) : 0;
        return TCL_OK;
    }
    static HPDF_UNICODE pass(Value &v) { return v; }
};

// A real truncated toward zero, kept inside the integer range.
Tcl_Obj *TruncatedInt(HPDF_REAL r)
{
    double t = std::trunc(static_cast<double>(r));
    if (!(t > INT_MIN)) t = std::isnan(t) ? 0 : INT_MIN;
    if (t > INT_MAX) t = INT_MAX;
    return Tcl_NewIntObj(static_cast<int>(t));
}

// {left bottom right top}, each truncated toward zero.
struct ResBBox {
    static int set(hpdf_CallCtx &c, const HPDF_Box &box)
    {
        Tcl_Obj *edges[4] = {TruncatedInt(box.left), TruncatedInt(box.bottom),
                             TruncatedInt(box.right), TruncatedInt(box.top)};
        Tcl_SetObjResult(c.interp, Tcl_NewListObj(4, edges));
        return TCL_OK;
    }
};

// libharu's text-width record: characters, words, width, spaces.
Tcl_Obj *TextWidthList(const HPDF_TextWidth &tw)
{
    Tcl_Obj *counts[4] = {Tcl_NewWideIntObj(tw.numchars), Tcl_NewWideIntObj(tw.numwords),
                          Tcl_NewWideIntObj(tw.width), Tcl_NewWideIntObj(tw.numspace)};
    return Tcl_NewListObj(4, counts);
}

// A plain string or a byte array is cut to len characters before its
// conversion; any other value is converted whole and cut to len bytes.
int TextWidthCmd(hpdf_CallCtx &c)
{
    int len = 0;
    if (Tcl_GetIntFromObj(c.interp, c.arg(1), &len) != TCL_OK) return TCL_ERROR;
    Tcl_Obj *textObj = c.arg(0);
    hpdf_TextCodec codec;
    codec.setFont(c.handle<HPDF_Font>());
    hpdf_TextValue text;
    HPDF_UINT bytes = 0;
    if (textObj->typePtr == nullptr || hpdf_IsByteArray(textObj)) {
        hpdf_ObjRef head(FirstChars(textObj, len));
        if (codec.encode(c.interp, head.get(), text.ds.get()) != TCL_OK) return TCL_ERROR;
        text.ptr = text.ds.value();
        bytes = static_cast<HPDF_UINT>(std::strlen(text.ptr));
    } else {
        if (codec.encode(c.interp, textObj, text.ds.get()) != TCL_OK) return TCL_ERROR;
        text.ptr = text.ds.value();
        bytes = ClampLength(len, TextBytes(text, textObj));
    }
    const HPDF_TextWidth tw = HPDF_Font_TextWidth(
        c.handle<HPDF_Font>(), reinterpret_cast<const HPDF_BYTE *>(text.ptr), bytes);
    if (hpdf_CheckDocError(c.interp, c.obj) != TCL_OK) return TCL_ERROR;
    Tcl_SetObjResult(c.interp, TextWidthList(tw));
    return TCL_OK;
}

// The result counts characters of the script's string: libharu tells how
// many bytes of the converted text fit.
int MeasureTextCmd(hpdf_CallCtx &c)
{
    int len = 0;
    if (Tcl_GetIntFromObj(c.interp, c.arg(1), &len) != TCL_OK) return TCL_ERROR;
    hpdf_TextCodec codec;
    codec.setFont(c.handle<HPDF_Font>());
    hpdf_TextValue text;
    hpdf_ObjRef head(FirstChars(c.arg(0), len));
    if (codec.encode(c.interp, head.get(), text.ds.get()) != TCL_OK) return TCL_ERROR;
    text.ptr = text.ds.value();
    // Only measured, never written: any finite value will do.
    hpdf_ArgMeasureReal::Value reals[4] = {0, 0, 0, 0}; // width fontsize charspace wordspace
    for (int i = 0; i < 4; ++i) {
        if (hpdf_ArgMeasureReal::get(c, c.arg(2 + i), reals[i]) != TCL_OK) return TCL_ERROR;
    }
    hpdf_ArgBool::Value wordwrap = 0;
    if (hpdf_ArgBool::get(c, c.arg(6), wordwrap) != TCL_OK) return TCL_ERROR;
    Tcl_Obj *realWidthName = c.arg(7);

    const HPDF_UINT length = ClampLength(len, TextBytes(text, head.get()));
    HPDF_REAL realWidth = 0;
    const HPDF_UINT fit = HPDF_Font_MeasureText(
        c.handle<HPDF_Font>(), reinterpret_cast<const HPDF_BYTE *>(text.ptr), length,
        hpdf_ArgReal::pass(reals[0]), hpdf_ArgReal::pass(reals[1]), hpdf_ArgReal::pass(reals[2]),
        hpdf_ArgReal::pass(reals[3]), hpdf_ArgBool::pass(wordwrap),
        realWidthName != nullptr ? &realWidth : nullptr);
    if (hpdf_CheckDocError(c.interp, c.obj) != TCL_OK) return TCL_ERROR;
    const int chars = codec.charCount(text.ptr, static_cast<int>(fit < length ? fit : length));
    if (realWidthName != nullptr &&
        hpdf_SetVar(c.interp, realWidthName, Tcl_NewDoubleObj(realWidth)) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(c.interp, Tcl_NewIntObj(chars));
    return TCL_OK;
}

const hpdf_SubCmd fontSubCmds[] = {
    {"getFontName", hpdf_Call<HPDF_Font_GetFontName, hpdf_ResBytesText>, 2, 2, nullptr},
    {"getEncodingName", hpdf_Call<HPDF_Font_GetEncodingName, hpdf_ResBytesText>, 2, 2, nullptr},
    {"getUnicodeWidth", hpdf_Call<HPDF_Font_GetUnicodeWidth, hpdf_ResInt, ArgFirstChar>, 3, 3,
     "unichar"},
    {"getBBox", hpdf_Call<HPDF_Font_GetBBox, ResBBox>, 2, 2, nullptr},
    {"getAscent", hpdf_Call<HPDF_Font_GetAscent, hpdf_ResInt>, 2, 2, nullptr},
    {"getDescent", hpdf_Call<HPDF_Font_GetDescent, hpdf_ResInt>, 2, 2, nullptr},
    {"getXHeight", hpdf_Call<HPDF_Font_GetXHeight, hpdf_ResInt>, 2, 2, nullptr},
    {"getCapHeight", hpdf_Call<HPDF_Font_GetCapHeight, hpdf_ResInt>, 2, 2, nullptr},
    {"textWidth", TextWidthCmd, 4, 4, "text len"},
    {"measureText", MeasureTextCmd, 9, 10,
     "text len width fontsize charspace wordspace wordwrap ?realwidthName?"},
    {nullptr, nullptr, 0, 0, nullptr}};

} // namespace

int hpdf_FontObjCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                    Tcl_Obj *const objv[]) noexcept
{
    return hpdf_DispatchSubCmd(fontSubCmds, clientData, interp, objc, objv);
}
