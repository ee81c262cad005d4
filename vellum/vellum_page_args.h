// Argument kinds that the page, font, image, encoder, outline, destination,
// annotation and extended graphics state commands add to vellum_table.h.
#ifndef VELLUM_PAGE_ARGS_H
#define VELLUM_PAGE_ARGS_H

#include "vellum_table.h"
#include "vellum_text.h"

// Page text: in the encoding of the page's current font (vellum_text.h).
struct hpdf_ArgPageText {
    using Value = hpdf_TextValue;
    static int get(hpdf_CallCtx &c, Tcl_Obj *o, Value &v)
    {
        hpdf_TextCodec codec;
        codec.setFont(HPDF_Page_GetCurrentFont(c.handle<HPDF_Page>()));
        if (codec.encode(c.interp, o, v.ds.get()) != TCL_OK) return TCL_ERROR;
        v.ptr = v.ds.value();
        return TCL_OK;
    }
    static const char *pass(Value &v) { return v.ptr; }
};

// A text that no font draws and no encoder is given for: PDFDocEncoding.
struct hpdf_ArgDocText {
    using Value = hpdf_TextValue;
    static int get(hpdf_CallCtx &c, Tcl_Obj *o, Value &v)
    {
        hpdf_TextCodec codec;
        codec.setEncoder(nullptr);
        if (codec.encode(c.interp, o, v.ds.get()) != TCL_OK) return TCL_ERROR;
        v.ptr = v.ds.value();
        return TCL_OK;
    }
    static const char *pass(Value &v) { return v.ptr; }
};

// A URI: non-ASCII characters percent-escaped as UTF-8.
struct hpdf_ArgUri {
    using Value = hpdf_TextValue;
    static int get(hpdf_CallCtx &c, Tcl_Obj *o, Value &v)
    {
        if (hpdf_EncodeUri(c.interp, o, v.ds.get()) != TCL_OK) return TCL_ERROR;
        v.ptr = v.ds.value();
        return TCL_OK;
    }
    static const char *pass(Value &v) { return v.ptr; }
};

// A Tcl integer narrowed to its low 16 bits (70000 passes 4464).
struct hpdf_ArgLow16 {
    using Value = int;
    static int get(hpdf_CallCtx &c, Tcl_Obj *o, Value &v)
    {
        return Tcl_GetIntFromObj(c.interp, o, &v);
    }
    static HPDF_UINT16 pass(Value &v) { return static_cast<HPDF_UINT16>(static_cast<unsigned>(v)); }
};

// An object command of the kind from the same document as the invoked
// record. libharu keeps pointers into the objects it is given (a
// destination, an encoder, an image) and writes them at save time, so an
// object of another document would be read after that document is freed,
// or written as a reference into the wrong file.
int hpdf_CheckSameDoc(hpdf_CallCtx &c, Tcl_Obj *nameObj, const hpdf_Obj *rec);

template <hpdf_ObjType Kind> struct hpdf_ArgSameDocObj {
    using Value = void *;
    static int get(hpdf_CallCtx &c, Tcl_Obj *o, Value &v)
    {
        hpdf_Obj *rec = nullptr;
        if (hpdf_GetObjFromCmdName(c.interp, o, Kind, &rec) != TCL_OK) return TCL_ERROR;
        if (hpdf_CheckSameDoc(c, o, rec) != TCL_OK) return TCL_ERROR;
        v = rec->handle;
        return TCL_OK;
    }
    static void *pass(Value &v) { return v; }
};

// As hpdf_ArgSameDocObj; a missing or empty word gives none.
template <hpdf_ObjType Kind> struct hpdf_ArgOptSameDocObj {
    using Value = void *;
    static int get(hpdf_CallCtx &c, Tcl_Obj *o, Value &v)
    {
        v = nullptr;
        if (o == nullptr || Tcl_GetCharLength(o) == 0) return TCL_OK;
        return hpdf_ArgSameDocObj<Kind>::get(c, o, v);
    }
    static void *pass(Value &v) { return v; }
};

// getCurrentPos2, getCurrentTextPos2 (page) and getSize2 (image): libharu
// fills a point, which goes to the variable named by the only argument.
template <auto Get> int hpdf_PointToVarCmd(hpdf_CallCtx &c)
{
    HPDF_Point point{0, 0};
    Get(c.handle<typename hpdf_detail::FnTraits<decltype(Get)>::Handle>(), &point);
    if (hpdf_CheckDocError(c.interp, c.obj) != TCL_OK) return TCL_ERROR;
    const HPDF_REAL xy[2] = {point.x, point.y};
    return hpdf_SetVar(c.interp, c.arg(0), hpdf_NewRealListObj(xy, 2));
}

#endif
