// How a script's string becomes the bytes libharu draws or stores.
//
// Text drawn in a font goes out in that font's encoding: the single-byte
// encodings (StandardEncoding, WinAnsiEncoding, MacRomanEncoding, the
// ISO8859 and CP125x families, KOI8-R, the symbol fonts' FontSpecific)
// through the encoder's own table in libharu, which is the table the font
// is drawn with (the symbol fonts through tables of their own); the CJK
// encodings through Tcl's encodings; "UTF-8" (an embedded TrueType font
// after useUTFEncodings) as UTF-8. With a TrueType font every character
// beyond ASCII is also checked against the font's glyphs. Texts that no
// font draws (outline titles, annotation texts, information attributes,
// page-label prefixes) take the encoder given to them, else
// PDFDocEncoding. A character the encoding (or the font) cannot show is an
// error that names it. A byte array passes byte for byte, as before.
#ifndef VELLUM_TEXT_H
#define VELLUM_TEXT_H

#include <string>

#include <tcl.h>
#include <hpdf.h>

class hpdf_TextCodec
{
public:
    hpdf_TextCodec() = default;
    ~hpdf_TextCodec();
    hpdf_TextCodec(const hpdf_TextCodec &) = delete;
    hpdf_TextCodec &operator=(const hpdf_TextCodec &) = delete;

    // Text drawn in font. Without a font the text keeps the system
    // encoding: libharu refuses to draw or measure it anyway.
    void setFont(HPDF_Font font);

    // A text that no font draws: encoder's encoding, PDFDocEncoding
    // without one.
    void setEncoder(HPDF_Encoder encoder);

    // The bytes for libharu, zero-terminated, in out (initialised here and
    // freed by the caller). A byte array passes unchanged (a zero byte
    // appended). TCL_ERROR with a message naming the first character that
    // the encoding cannot show.
    int encode(Tcl_Interp *interp, Tcl_Obj *value, Tcl_DString *out) const;

    // Characters in the first nbytes of an encoded text.
    int charCount(const char *bytes, int nbytes) const;

    // An encoded text that libharu gives back, as a new string value;
    // none gives the empty string.
    Tcl_Obj *decode(const char *bytes) const;

private:
    enum class Kind { System, SingleByte, PdfDoc, TclEncoding, Utf8 };

    int encodeSingleByte(Tcl_Interp *interp, const char *utf, int length, Tcl_DString *out) const;
    int encodePdfDoc(Tcl_Interp *interp, const char *utf, int length, Tcl_DString *out) const;
    int encodeTcl(Tcl_Interp *interp, const char *utf, int length, Tcl_DString *out) const;
    int encodeUtf8(Tcl_Interp *interp, const char *utf, int length, Tcl_DString *out) const;
    int refuse(Tcl_Interp *interp, int ch, const char *why) const;
    unsigned unicodeOf(unsigned code) const { return table_[code & 0xFF]; }
    void reset();

    Kind kind_ = Kind::System;
    Tcl_Encoding tclEncoding_ = nullptr; // TclEncoding
    HPDF_FontDef trueType_ = nullptr;    // a TrueType font's glyphs, to check against
    bool asciiFallback_ = false;         // symbol fonts: ASCII letters as codes
    // A loaded Type 1 font's own encoding, from its character data
    // (libharu's FontSpecific encoder maps every code to itself).
    unsigned short fontTable_[256] = {};
    // Names in messages; they point into libharu's objects or are literals,
    // and a codec lives only as long as one subcommand.
    const char *name_ = "";
    const char *fontName_ = "";
    // The characters of the codes: fontTable_ or libharu's table of a named
    // encoding (fixed per name, so kept per thread by name).
    const unsigned short *table_ = nullptr;
};

// A URI for a link: non-ASCII characters as percent-escaped UTF-8 (a URI
// holds 7-bit ASCII only); a zero character is refused.
int hpdf_EncodeUri(Tcl_Interp *interp, Tcl_Obj *value, Tcl_DString *out);

#endif
