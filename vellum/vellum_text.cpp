// Script strings to the bytes of the encoding a text is drawn or stored in.
#include "vellum_text.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>

#include "vellum_util.h"

namespace
{

// libharu's multi-byte encoders and the Tcl encodings of the same bytes.
struct TclEncodingName {
    // The encoder name as libharu reports it; setEncoder compares it with strcmp against the
    // encoder's name.
    const char *hpdf;
    // The name handed to Tcl_GetEncoding. Each -H and -V form of a name maps to the same Tcl
    // encoding, so the bytes do not depend on writing direction.
    const char *tcl;
};

// setEncoder scans this list in order and takes the first exact match. A name not listed leaves
// the codec in its system-text kind.
constexpr TclEncodingName kTclEncodings[] = {
    {"90ms-RKSJ-H", "cp932"},    {"90ms-RKSJ-V", "cp932"}, {"90msp-RKSJ-H", "cp932"},
    {"EUC-H", "euc-jp"},         {"EUC-V", "euc-jp"},      {"KSC-EUC-H", "euc-kr"},
    {"KSC-EUC-V", "euc-kr"},     {"KSCms-UHC-H", "cp949"}, {"KSCms-UHC-HW-H", "cp949"},
    {"KSCms-UHC-HW-V", "cp949"}, {"GB-EUC-H", "euc-cn"},   {"GB-EUC-V", "euc-cn"},
    {"GBK-EUC-H", "cp936"},      {"GBK-EUC-V", "cp936"},   {"ETen-B5-H", "cp950"},
    {"ETen-B5-V", "cp950"},
};

// The characters of the two symbol fonts' own encodings, by code (0: the
// code shows no character of its own). libharu draws these fonts by code
// and knows nothing of the characters.
constexpr unsigned short kSymbolChars[256] = {
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0020, 0x0021, 0x2200, 0x0023,
    0x2203, 0x0025, 0x0026, 0x220B, 0x0028, 0x0029, 0x2217, 0x002B, 0x002C, 0x2212, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F, 0x2245, 0x0391, 0x0392, 0x03A7, 0x0394, 0x0395, 0x03A6, 0x0393,
    0x0397, 0x0399, 0x03D1, 0x039A, 0x039B, 0x039C, 0x039D, 0x039F, 0x03A0, 0x0398, 0x03A1, 0x03A3,
    0x03A4, 0x03A5, 0x03C2, 0x03A9, 0x039E, 0x03A8, 0x0396, 0x005B, 0x2234, 0x005D, 0x22A5, 0x005F,
    0x0000, 0x03B1, 0x03B2, 0x03C7, 0x03B4, 0x03B5, 0x03C6, 0x03B3, 0x03B7, 0x03B9, 0x03D5, 0x03BA,
    0x03BB, 0x03BC, 0x03BD, 0x03BF, 0x03C0, 0x03B8, 0x03C1, 0x03C3, 0x03C4, 0x03C5, 0x03D6, 0x03C9,
    0x03BE, 0x03C8, 0x03B6, 0x007B, 0x007C, 0x007D, 0x223C, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x0000, 0x0000, 0x0000, 0x20AC, 0x03D2, 0x2032, 0x2264, 0x2044, 0x221E, 0x0192, 0x2663,
    0x2666, 0x2665, 0x2660, 0x2194, 0x2190, 0x2191, 0x2192, 0x2193, 0x00B0, 0x00B1, 0x2033, 0x2265,
    0x00D7, 0x221D, 0x2202, 0x2022, 0x00F7, 0x2260, 0x2261, 0x2248, 0x2026, 0x0000, 0x0000, 0x21B5,
    0x2135, 0x2111, 0x211C, 0x2118, 0x2297, 0x2295, 0x2205, 0x2229, 0x222A, 0x2283, 0x2287, 0x2284,
    0x2282, 0x2286, 0x2208, 0x2209, 0x2220, 0x2207, 0x00AE, 0x00A9, 0x2122, 0x220F, 0x221A, 0x22C5,
    0x00AC, 0x2227, 0x2228, 0x21D4, 0x21D0, 0x21D1, 0x21D2, 0x21D3, 0x25CA, 0x2329, 0x0000, 0x0000,
    0x0000, 0x2211, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x232A, 0x222B, 0x2320, 0x0000, 0x2321, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x0000, 0x0000, 0x0000,
};

// Laid out like kSymbolChars: 256 entries indexed by code, with 0 for a code that shows no
// character. setFont uses it for a font named ZapfDingbats under the FontSpecific encoder.
constexpr unsigned short kZapfDingbatsChars[256] = {
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0020, 0x2701, 0x2702, 0x2703,
    0x2704, 0x260E, 0x2706, 0x2707, 0x2708, 0x2709, 0x261B, 0x261E, 0x270C, 0x270D, 0x270E, 0x270F,
    0x2710, 0x2711, 0x2712, 0x2713, 0x2714, 0x2715, 0x2716, 0x2717, 0x2718, 0x2719, 0x271A, 0x271B,
    0x271C, 0x271D, 0x271E, 0x271F, 0x2720, 0x2721, 0x2722, 0x2723, 0x2724, 0x2725, 0x2726, 0x2727,
    0x2605, 0x2729, 0x272A, 0x272B, 0x272C, 0x272D, 0x272E, 0x272F, 0x2730, 0x2731, 0x2732, 0x2733,
    0x2734, 0x2735, 0x2736, 0x2737, 0x2738, 0x2739, 0x273A, 0x273B, 0x273C, 0x273D, 0x273E, 0x273F,
    0x2740, 0x2741, 0x2742, 0x2743, 0x2744, 0x2745, 0x2746, 0x2747, 0x2748, 0x2749, 0x274A, 0x274B,
    0x25CF, 0x274D, 0x25A0, 0x274F, 0x2750, 0x2751, 0x2752, 0x25B2, 0x25BC, 0x25C6, 0x2756, 0x25D7,
    0x2758, 0x2759, 0x275A, 0x275B, 0x275C, 0x275D, 0x275E, 0x0000, 0x2768, 0x2769, 0x276A, 0x276B,
    0x276C, 0x276D, 0x276E, 0x276F, 0x2770, 0x2771, 0x2772, 0x2773, 0x2774, 0x2775, 0x0000, 0x0000,
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x2761, 0x2762, 0x2763, 0x2764, 0x2765, 0x2766, 0x2767,
    0x2663, 0x2666, 0x2665, 0x2660, 0x2460, 0x2461, 0x2462, 0x2463, 0x2464, 0x2465, 0x2466, 0x2467,
    0x2468, 0x2469, 0x2776, 0x2777, 0x2778, 0x2779, 0x277A, 0x277B, 0x277C, 0x277D, 0x277E, 0x277F,
    0x2780, 0x2781, 0x2782, 0x2783, 0x2784, 0x2785, 0x2786, 0x2787, 0x2788, 0x2789, 0x278A, 0x278B,
    0x278C, 0x278D, 0x278E, 0x278F, 0x2790, 0x2791, 0x2792, 0x2793, 0x2794, 0x2192, 0x2194, 0x2195,
    0x2798, 0x2799, 0x279A, 0x279B, 0x279C, 0x279D, 0x279E, 0x279F, 0x27A0, 0x27A1, 0x27A2, 0x27A3,
    0x27A4, 0x27A5, 0x27A6, 0x27A7, 0x27A8, 0x27A9, 0x27AA, 0x27AB, 0x27AC, 0x27AD, 0x27AE, 0x27AF,
    0x0000, 0x27B1, 0x27B2, 0x27B3, 0x27B4, 0x27B5, 0x27B6, 0x27B7, 0x27B8, 0x27B9, 0x27BA, 0x27BB,
    0x27BC, 0x27BD, 0x27BE, 0x0000,
};

// PDFDocEncoding where it differs from Latin-1: codes 0x18-0x1F and
// 0x80-0xA0 (0x9F and 0xAD show nothing).
constexpr unsigned short kPdfDocLow[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9,
                                          0x02DD, 0x02DB, 0x02DA, 0x02DC};
// Entry k is the character of code 0x80 + k, so 33 entries cover 0x80 through 0xA0. The 0 at entry
// 31 is code 0x9F.
constexpr unsigned short kPdfDocHigh[33] = {
    0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039, 0x203A, 0x2212,
    0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141,
    0x0152, 0x0160, 0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, 0x0000, 0x20AC,
};

// The character PDFDocEncoding shows for a code; 0 for none.
int PdfDocUnicode(unsigned code)
{
    // Tab, LF and CR are tested before the 0x18 range and the "below 0x20 shows nothing" rule, so
    // they come back as themselves.
    if (code == '\t' || code == '\n' || code == '\r') return static_cast<int>(code);
    // For example, code 0x1A reads kPdfDocLow[2].
    if (code >= 0x18 && code <= 0x1F) return kPdfDocLow[code - 0x18];
    if (code >= 0x20 && code <= 0x7E) return static_cast<int>(code);
    if (code >= 0x80 && code <= 0xA0) return kPdfDocHigh[code - 0x80];
    // The other C0 controls, DEL and 0xAD have no character, and 0 tells callers so.
    if (code == 0xAD || code < 0x20 || code == 0x7F) return 0;
    // What is left (0xA1 to 0xFF apart from 0xAD) is Latin-1 at its own code. Callers only pass
    // values below 256.
    return static_cast<int>(code);
}

// Line breaks and tabs pass in every encoding: libharu's text layout reads
// them as such.
bool IsLayoutControl(int ch)
{
    return ch == '\t' || ch == '\n' || ch == '\r';
}

// One character of Tcl's internal UTF-8 (a zero character as C0 80, a
// character beyond the Basic Multilingual Plane as four bytes or as a pair
// of three-byte surrogates). Returns the bytes read; a byte that starts no
// sequence is taken as the character of its value, as Tcl does.
int NextChar(const unsigned char *s, int left, int *ch)
{
    // Precondition: left is at least 1, because s[0] is read unchecked. The cont lambda checks i
    // against left before it touches s[i], so a sequence cut short at the end never reads past the
    // buffer.
    const unsigned b = s[0];
    auto cont = [&](int i) { return i < left && (s[i] & 0xC0) == 0x80; };
    if (b < 0x80) {
        *ch = static_cast<int>(b);
        return 1;
    }
    // Two-byte form, e.g. C3 A9 gives (0x03 << 6) | 0x29 = 0xE9. The pair C0 80 gives 0, which is
    // how Tcl's zero character arrives here.
    if ((b & 0xE0) == 0xC0 && cont(1)) {
        *ch = static_cast<int>((b & 0x1F) << 6 | (s[1] & 0x3F));
        return 2;
    }
    if ((b & 0xF0) == 0xE0 && cont(1) && cont(2)) {
        int c = static_cast<int>((b & 0x0F) << 12 | (s[1] & 0x3F) << 6 | (s[2] & 0x3F));
        // A high surrogate followed by a low one is one character.
        if (c >= 0xD800 && c <= 0xDBFF && left >= 6 && s[3] == 0xED && cont(4) && cont(5)) {
            // OR-ing 0xD000 puts back the low nibble of the ED lead byte, so ED B0 80 gives
            // 0xDC00.
            const int low = static_cast<int>(0xD000 | (s[4] & 0x3F) << 6 | (s[5] & 0x3F));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                *ch = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                return 6;
            }
        }
        *ch = c;
        return 3;
    }
    if ((b & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
        *ch = static_cast<int>((b & 0x07) << 18 | (s[1] & 0x3F) << 12 | (s[2] & 0x3F) << 6 |
                               (s[3] & 0x3F));
        return 4;
    }
    *ch = static_cast<int>(b);
    return 1;
}

void AppendByte(Tcl_DString *out, unsigned byte)
{
    const char c = static_cast<char>(byte);
    // The length is given explicitly, so a zero byte is appended like any other byte.
    Tcl_DStringAppend(out, &c, 1);
}

// libharu's table of a single-byte encoder, read once per name and thread:
// the tables of its named encodings never change.
const unsigned short *NamedTable(HPDF_Encoder encoder)
{
    using Table = std::array<unsigned short, 256>;
    // Keyed by encoder name. std::less<> lets find take the string_view without building a
    // std::string first.
    thread_local std::map<std::string, Table, std::less<>> tables;
    auto found = tables.find(std::string_view(encoder->name));
    if (found == tables.end()) {
        Table table{};
        for (unsigned code = 0; code < 256; ++code) {
            // Filled once per name: all 256 codes are asked of libharu on first use and never
            // again in this thread.
            table[code] = HPDF_Encoder_GetUnicode(encoder, static_cast<HPDF_UINT16>(code));
        }
        // std::map nodes never move when later names are inserted, so the returned pointer stays
        // valid for the thread's lifetime.
        found = tables.emplace(encoder->name, table).first;
    }
    return found->second.data();
}

} // namespace

hpdf_TextCodec::~hpdf_TextCodec()
{
    // reset releases the Tcl encoding reference, if the codec holds one.
    reset();
}

void hpdf_TextCodec::reset()
{
    // Releases the reference taken by Tcl_GetEncoding in setEncoder. Nulling it afterwards matters
    // because reset runs again from setEncoder, setFont and the destructor.
    if (tclEncoding_ != nullptr) Tcl_FreeEncoding(tclEncoding_);
    tclEncoding_ = nullptr;
    kind_ = Kind::System;
    trueType_ = nullptr;
    asciiFallback_ = false;
    name_ = "";
    fontName_ = "";
    table_ = nullptr;
}

void hpdf_TextCodec::setEncoder(HPDF_Encoder encoder)
{
    // Clears everything a previous font or encoder left, so a codec can be reused for each text.
    reset();
    if (encoder == nullptr) {
        kind_ = Kind::PdfDoc;
        name_ = "PDFDocEncoding";
        return;
    }
    // name_ points into the encoder object and is used only in messages.
    name_ = encoder->name;
    if (std::strcmp(name_, "UTF-8") == 0) {
        kind_ = Kind::Utf8;
        return;
    }
    if (HPDF_Encoder_GetType(encoder) == HPDF_ENCODER_TYPE_SINGLE_BYTE) {
        kind_ = Kind::SingleByte;
        // Only the FontSpecific encoder allows the ASCII fallback in encodeSingleByte.
        asciiFallback_ = std::strcmp(name_, HPDF_ENCODING_FONT_SPECIFIC) == 0;
        table_ = NamedTable(encoder);
        return;
    }
    for (const TclEncodingName &entry : kTclEncodings) {
        if (std::strcmp(name_, entry.hpdf) == 0) {
            tclEncoding_ = Tcl_GetEncoding(nullptr, entry.tcl);
            // If Tcl lacks the encoding, kind_ stays System from reset and the text passes as
            // system text.
            if (tclEncoding_ != nullptr) kind_ = Kind::TclEncoding;
            return;
        }
    }
    // An encoder this extension does not know: the bytes as before.
}

void hpdf_TextCodec::setFont(HPDF_Font font)
{
    // Every early return below leaves the System kind.
    reset();
    if (font == nullptr || font->attr == nullptr) return;
    HPDF_FontAttr attr = static_cast<HPDF_FontAttr>(font->attr);
    if (attr->encoder == nullptr) return;
    // setEncoder's own reset runs before anything here has been set, so nothing is lost.
    setEncoder(attr->encoder);
    const char *fontName = HPDF_Font_GetFontName(font);
    // Points into libharu's font object; the empty literal stands in when libharu gives no name.
    fontName_ = fontName != nullptr ? fontName : "";
    const bool symbol = std::strcmp(fontName_, "Symbol") == 0;
    // An embedded TrueType font shows a character only when it has a glyph
    // for it; libharu would draw the empty .notdef glyph instead.
    if (attr->fontdef != nullptr && attr->fontdef->type == HPDF_FONTDEF_TYPE_TRUETYPE) {
        // Set whatever kind setEncoder chose, but only encodeSingleByte and encodeUtf8 consult it.
        trueType_ = attr->fontdef;
    }
    // Symbol and ZapfDingbats under FontSpecific get the built-in tables in place of the table
    // NamedTable returned in setEncoder.
    if (kind_ == Kind::SingleByte && asciiFallback_ &&
        (symbol || std::strcmp(fontName_, "ZapfDingbats") == 0)) {
        table_ = symbol ? kSymbolChars : kZapfDingbatsChars;
    } else if (kind_ == Kind::SingleByte && asciiFallback_ && attr->fontdef != nullptr &&
               attr->fontdef->type == HPDF_FONTDEF_TYPE_TYPE1 && attr->fontdef->attr != nullptr) {
        // A loaded Type 1 font with an encoding of its own: each glyph's
        // code and the character its metrics name.
        HPDF_Type1FontDefAttr type1 = static_cast<HPDF_Type1FontDefAttr>(attr->fontdef->attr);
        // The null test on widths is part of the loop condition, so a missing array simply yields
        // no entries.
        for (HPDF_UINT i = 0; type1->widths != nullptr && i < type1->widths_count; ++i) {
            const HPDF_CharData &glyph = type1->widths[i];
            // Negative codes, codes past 255 and glyphs with no character are skipped, and their
            // fontTable_ entries are left as they are.
            if (glyph.char_cd >= 0 && glyph.char_cd < 256 && glyph.unicode != 0) {
                fontTable_[glyph.char_cd] = glyph.unicode;
            }
        }
        // Points into this object, which is one reason copying the codec is deleted.
        table_ = fontTable_;
    }
}

// Always returns TCL_ERROR, so callers write return refuse(...).
int hpdf_TextCodec::refuse(Tcl_Interp *interp, int ch, const char *why) const
{
    char code[16];
    // Six hex digits above the Basic Multilingual Plane, four below, e.g. U+01F600 and U+00E9.
    std::snprintf(code, sizeof code, ch > 0xFFFF ? "U+%06X" : "U+%04X", static_cast<unsigned>(ch));
    Tcl_Obj *msg = Tcl_NewStringObj("character ", -1);
    // Control characters and lone surrogates (no character, and no valid
    // UTF-8 in a message) are named by their code only.
    const bool surrogate = ch >= 0xD800 && ch <= 0xDFFF;
    // A printable character is quoted and then given its code, e.g. character "é" (U+00E9) cannot
    // be shown in ….
    if (ch >= 0x20 && !(ch >= 0x7F && ch < 0xA0) && !surrogate) {
        Tcl_AppendToObj(msg, "\"", 1);
        Tcl_UniChar uni[2];
        int n = 0;
        // With a 16-bit Tcl_UniChar, a character beyond 0xFFFF is split into a surrogate pair,
        // e.g. 0x1F600 becomes D83D DE00.
        if (ch > 0xFFFF && sizeof(Tcl_UniChar) == 2) {
            uni[n++] = static_cast<Tcl_UniChar>(0xD800 + ((ch - 0x10000) >> 10));
            uni[n++] = static_cast<Tcl_UniChar>(0xDC00 + ((ch - 0x10000) & 0x3FF));
        } else {
            uni[n++] = static_cast<Tcl_UniChar>(ch);
        }
        Tcl_AppendUnicodeToObj(msg, uni, n);
        Tcl_AppendToObj(msg, "\" (", 3);
        Tcl_AppendToObj(msg, code, -1);
        Tcl_AppendToObj(msg, ")", 1);
    } else {
        Tcl_AppendToObj(msg, code, -1);
    }
    // The reason follows after one space and becomes the interpreter's result.
    Tcl_AppendPrintfToObj(msg, " %s", why);
    Tcl_SetObjResult(interp, msg);
    return TCL_ERROR;
}

int hpdf_TextCodec::encode(Tcl_Interp *interp, Tcl_Obj *value, Tcl_DString *out) const
{
    // out is initialised before any branch, so every path leaves it valid for the caller to free.
    Tcl_DStringInit(out);
    if (hpdf_IsByteArray(value)) {
        int length = 0;
        const unsigned char *bytes = Tcl_GetByteArrayFromObj(value, &length);
        Tcl_DStringAppend(out, reinterpret_cast<const char *>(bytes), length);
        // This zero byte is appended with Tcl_DStringAppend, so it counts in the string's length.
        Tcl_DStringAppend(out, "", 1);
        return TCL_OK;
    }
    int length = 0;
    // utf is Tcl's internal form, which NextChar decodes. It is read before the switch, even for
    // the System kind.
    const char *utf = Tcl_GetStringFromObj(value, &length);
    int code = TCL_OK;
    switch (kind_) {
    case Kind::System:
        // The System path never fails and makes no per-character checks.
        Tcl_DStringFree(out);
        hpdf_TclObjToSystemText(value, out);
        return TCL_OK;
    case Kind::SingleByte:
        code = encodeSingleByte(interp, utf, length, out);
        break;
    case Kind::PdfDoc:
        code = encodePdfDoc(interp, utf, length, out);
        break;
    case Kind::TclEncoding:
        code = encodeTcl(interp, utf, length, out);
        break;
    case Kind::Utf8:
        code = encodeUtf8(interp, utf, length, out);
        break;
    }
    if (code != TCL_OK) {
        // Tcl_DStringFree leaves out empty and initialised again, so the caller's own free stays
        // harmless.
        Tcl_DStringFree(out);
        return TCL_ERROR;
    }
    // A dynamic string keeps a zero byte after its contents.
    return TCL_OK;
}

int hpdf_TextCodec::encodeSingleByte(Tcl_Interp *interp, const char *utf, int length,
                                     Tcl_DString *out) const
{
    const unsigned char *s = reinterpret_cast<const unsigned char *>(utf);
    // One byte per character at most: written in place.
    Tcl_DStringSetLength(out, length);
    char *dst = Tcl_DStringValue(out);
    int n = 0;
    for (int i = 0; i < length;) {
        // Plain ASCII at its own code, the common case, first.
        if (s[i] < 0x80 && s[i] != 0 && table_[s[i]] == s[i]) {
            dst[n++] = static_cast<char>(s[i++]);
            continue;
        }
        int ch = 0;
        i += NextChar(s + i, length - i, &ch);
        // Tab, LF and CR are written as themselves even when the table gives their codes another
        // character.
        if (IsLayoutControl(ch)) {
            dst[n++] = static_cast<char>(ch);
            continue;
        }
        int found = -1;
        // A character at its own code is preferred. Otherwise the lowest code holding it wins,
        // since the search stops at the first match.
        if (ch > 0 && ch < 256 && table_[ch] == ch) {
            found = ch;
        } else if (ch > 0 && ch <= 0xFFFF) {
            for (int code = 1; code < 256; ++code) {
                if (table_[code] == ch) {
                    found = code;
                    break;
                }
            }
        }
        // The symbol fonts show Greek letters and dingbats where ASCII has
        // letters; scripts have always written them with ASCII.
        if (found < 0 && asciiFallback_ && ch >= 0x20 && ch < 0x7F) found = ch;
        if (found < 0) {
            return refuse(interp, ch, (std::string("cannot be shown in ") + name_).c_str());
        }
        // The glyph is looked up by the character, not by the byte that was found for it.
        if (trueType_ != nullptr &&
            HPDF_TTFontDef_GetGlyphid(trueType_, static_cast<HPDF_UINT16>(ch)) == 0) {
            return refuse(interp, ch, (std::string("is not in font ") + fontName_).c_str());
        }
        dst[n++] = static_cast<char>(found);
    }
    // Trims the length set before the loop down to the bytes actually written.
    Tcl_DStringSetLength(out, n);
    return TCL_OK;
}

int hpdf_TextCodec::encodePdfDoc(Tcl_Interp *interp, const char *utf, int length,
                                 Tcl_DString *out) const
{
    const unsigned char *s = reinterpret_cast<const unsigned char *>(utf);
    for (int i = 0; i < length;) {
        int ch = 0;
        i += NextChar(s + i, length - i, &ch);
        int found = -1;
        // ASCII and Latin-1 characters at their own code pass here. Zero fails ch > 0, and since
        // the search below starts at 0x18 it is refused.
        if (ch > 0 && ch < 256 && PdfDocUnicode(static_cast<unsigned>(ch)) == ch) {
            found = ch;
        } else if (ch > 0 && ch <= 0xFFFF) {
            // Only codes 0x18 to 0xA0 can hold a character other than their own, so the search
            // covers just them. A character held at kPdfDocHigh[k] comes out as code 0x80 + k.
            for (unsigned code = 0x18; code <= 0xA0; ++code) {
                if (PdfDocUnicode(code) == ch) {
                    found = static_cast<int>(code);
                    break;
                }
            }
        }
        if (found < 0) {
            return refuse(interp, ch, "cannot be shown in PDFDocEncoding (give an encoder)");
        }
        AppendByte(out, static_cast<unsigned>(found));
    }
    return TCL_OK;
}

int hpdf_TextCodec::encodeTcl(Tcl_Interp *interp, const char *utf, int length,
                              Tcl_DString *out) const
{
    const unsigned char *s = reinterpret_cast<const unsigned char *>(utf);
    for (int i = 0; i < length;) {
        int ch = 0;
        const int n = NextChar(s + i, length - i, &ch);
        // A zero character is refused before conversion, with the same message as a character Tcl
        // cannot convert.
        if (ch == 0)
            return refuse(interp, ch, (std::string("cannot be shown in ") + name_).c_str());
        // One character at a time, so that the one Tcl cannot convert is
        // known (these encodings keep no state between characters).
        char buffer[16];
        int read = 0, wrote = 0;
        // START and END make each character a complete text of its own. STOPONERROR turns a
        // character without a mapping into a nonzero status.
        const int status =
            Tcl_UtfToExternal(nullptr, tclEncoding_, utf + i, n,
                              TCL_ENCODING_START | TCL_ENCODING_END | TCL_ENCODING_STOPONERROR,
                              nullptr, buffer, sizeof buffer, &read, &wrote, nullptr);
        // The character must be consumed whole and must produce at least one byte.
        if (status != TCL_OK || read != n || wrote == 0) {
            return refuse(interp, ch, (std::string("cannot be shown in ") + name_).c_str());
        }
        Tcl_DStringAppend(out, buffer, wrote);
        // Advances only after success, so utf + i always marks the start of a character.
        i += n;
    }
    return TCL_OK;
}

int hpdf_TextCodec::encodeUtf8(Tcl_Interp *interp, const char *utf, int length,
                               Tcl_DString *out) const
{
    const unsigned char *s = reinterpret_cast<const unsigned char *>(utf);
    for (int i = 0; i < length;) {
        int ch = 0;
        i += NextChar(s + i, length - i, &ch);
        // Tcl's zero character and any unpaired surrogate have no UTF-8 form that libharu could
        // use.
        if (ch == 0 || (ch >= 0xD800 && ch <= 0xDFFF)) {
            return refuse(interp, ch, "cannot be shown in UTF-8");
        }
        // libharu reads a TrueType font's character map for the Basic
        // Multilingual Plane only.
        if (ch > 0xFFFF) {
            // The message names the font when setFont set one, and otherwise the encoder.
            const std::string limited =
                fontName_[0] != '\0' ? std::string("font ") + fontName_ : "the UTF-8 encoder";
            return refuse(
                interp, ch,
                ("is beyond the Basic Multilingual Plane, which " + limited + " is limited to")
                    .c_str());
        }
        // Tab, LF and CR skip the glyph check, just as they pass in encodeSingleByte.
        if (trueType_ != nullptr && !IsLayoutControl(ch) &&
            HPDF_TTFontDef_GetGlyphid(trueType_, static_cast<HPDF_UINT16>(ch)) == 0) {
            return refuse(interp, ch, (std::string("is not in font ") + fontName_).c_str());
        }
        // At most three bytes are needed, since ch is no more than 0xFFFF here. For example,
        // U+00E9 becomes C3 A9 and U+20AC becomes E2 82 AC.
        char bytes[3];
        int n = 0;
        if (ch < 0x80) {
            bytes[n++] = static_cast<char>(ch);
        } else if (ch < 0x800) {
            bytes[n++] = static_cast<char>(0xC0 | ch >> 6);
            bytes[n++] = static_cast<char>(0x80 | (ch & 0x3F));
        } else {
            bytes[n++] = static_cast<char>(0xE0 | ch >> 12);
            bytes[n++] = static_cast<char>(0x80 | (ch >> 6 & 0x3F));
            bytes[n++] = static_cast<char>(0x80 | (ch & 0x3F));
        }
        Tcl_DStringAppend(out, bytes, n);
    }
    return TCL_OK;
}

int hpdf_TextCodec::charCount(const char *bytes, int nbytes) const
{
    // A null pointer, zero bytes or a negative count all give 0.
    if (bytes == nullptr || nbytes <= 0) return 0;
    switch (kind_) {
    case Kind::SingleByte:
    case Kind::PdfDoc:
        // One byte per character in both single-byte kinds.
        return nbytes;
    case Kind::Utf8: {
        // Whole characters only: libharu may stop inside one.
        int count = 0;
        for (int i = 0; i < nbytes;) {
            const unsigned lead = static_cast<unsigned char>(bytes[i]);
            // The size is taken from the lead byte alone. For example, C3 A9 E2 82 with nbytes 4
            // counts C3 A9, then needs 3 bytes for E2 but only 2 remain, so it stops at 1.
            const int size = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            if (i + size > nbytes) break;
            i += size;
            ++count;
        }
        return count;
    }
    case Kind::TclEncoding: {
        // Without the end flag Tcl leaves a character cut at the end
        // unconverted: whole characters only.
        Tcl_DString ds;
        Tcl_DStringInit(&ds);
        // The output room exceeds what the input could grow to, so lack of space does not cut the
        // count short.
        Tcl_DStringSetLength(&ds, nbytes * 4 + 16);
        int read = 0, wrote = 0, chars = 0;
        // Only chars is used. The status and the output bytes are thrown away.
        Tcl_ExternalToUtf(nullptr, tclEncoding_, bytes, nbytes, TCL_ENCODING_START, nullptr,
                          Tcl_DStringValue(&ds), Tcl_DStringLength(&ds), &read, &wrote, &chars);
        Tcl_DStringFree(&ds);
        return chars;
    }
    case Kind::System:
        break;
    }
    // The System kind and any other leftover counts as system text.
    return hpdf_SystemTextCharCount(bytes, nbytes);
}

Tcl_Obj *hpdf_TextCodec::decode(const char *bytes) const
{
    // A null pointer gives a new empty value.
    if (bytes == nullptr) return Tcl_NewObj();
    // Decoding stops at the first zero byte.
    const int length = static_cast<int>(std::strlen(bytes));
    if (kind_ == Kind::SingleByte || kind_ == Kind::PdfDoc) {
        Tcl_Obj *result = Tcl_NewObj();
        for (int i = 0; i < length; ++i) {
            const unsigned code = static_cast<unsigned char>(bytes[i]);
            int ch =
                kind_ == Kind::PdfDoc ? PdfDocUnicode(code) : static_cast<int>(unicodeOf(code));
            // A code with no character comes back as its own value, so every byte yields one
            // character.
            if (ch == 0) ch = static_cast<int>(code);
            const Tcl_UniChar uni = static_cast<Tcl_UniChar>(ch);
            Tcl_AppendUnicodeToObj(result, &uni, 1);
        }
        return result;
    }
    // A null encoding makes Tcl use its system encoding, which is what the System kind needs.
    Tcl_Encoding encoding = kind_ == Kind::TclEncoding ? tclEncoding_
                            : kind_ == Kind::Utf8      ? Tcl_GetEncoding(nullptr, "utf-8")
                                                       : nullptr;
    Tcl_DString ds;
    Tcl_ExternalToUtfDString(encoding, bytes, length, &ds);
    Tcl_Obj *result = Tcl_NewStringObj(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
    Tcl_DStringFree(&ds);
    // Frees only the utf-8 reference fetched above; tclEncoding_ belongs to the codec and is freed
    // in reset.
    if (kind_ == Kind::Utf8 && encoding != nullptr) Tcl_FreeEncoding(encoding);
    return result;
}

int hpdf_EncodeUri(Tcl_Interp *interp, Tcl_Obj *value, Tcl_DString *out)
{
    // Initialised first. It is freed again only on the error path, and the caller frees it after
    // success.
    Tcl_DStringInit(out);
    int length = 0;
    const unsigned char *s =
        reinterpret_cast<const unsigned char *>(Tcl_GetStringFromObj(value, &length));
    for (int i = 0; i < length;) {
        int ch = 0;
        const int n = NextChar(s + i, length - i, &ch);
        if (ch == 0) {
            Tcl_DStringFree(out);
            Tcl_SetObjResult(interp,
                             Tcl_NewStringObj("character U+0000 cannot be part of a URI", -1));
            return TCL_ERROR;
        }
        // Printable ASCII other than space passes as is, so "a b" becomes a%20b.
        if (ch > 0x20 && ch < 0x7F) {
            AppendByte(out, static_cast<unsigned>(ch));
            i += n;
            continue;
        }
        // Everything else as its UTF-8 bytes, percent-escaped.
        Tcl_DString utf8;
        // Fetched and released once for each escaped character.
        Tcl_Encoding encoding = Tcl_GetEncoding(nullptr, "utf-8");
        // The character's internal bytes become standard UTF-8, e.g. é becomes C3 A9 and is
        // written as %C3%A9.
        Tcl_UtfToExternalDString(encoding, reinterpret_cast<const char *>(s + i), n, &utf8);
        Tcl_FreeEncoding(encoding);
        for (int k = 0; k < Tcl_DStringLength(&utf8); ++k) {
            char escape[4];
            // Four bytes hold "%XX" and snprintf's terminating zero; only the three visible bytes
            // are appended.
            std::snprintf(escape, sizeof escape, "%%%02X",
                          static_cast<unsigned char>(Tcl_DStringValue(&utf8)[k]));
            Tcl_DStringAppend(out, escape, 3);
        }
        Tcl_DStringFree(&utf8);
        i += n;
    }
    return TCL_OK;
}
