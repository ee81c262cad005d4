// Unit tests of the conversions, error texts and registry links, run against
// a real Tcl interpreter.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <tcl.h>
#include <lumo/testing.h>

#include "vellum_const.h"
#include "vellum_error.h"
#include "vellum_image_load.h"
#include "vellum_obj.h"
#include "vellum_text.h"
#include "vellum_util.h"

namespace
{

// Fixture that gives each test a fresh stubbed interpreter, plus a list of string values that stay
// referenced until the fixture itself is destroyed.
class TclTest : public ::testing::Test
{
protected:
    // Tcl_FindExecutable sets up Tcl's process-wide state, its encodings included. It runs once
    // for the whole suite, before any interpreter is created.
    static void SetUpTestSuite() { Tcl_FindExecutable(nullptr); }

    void SetUp() override
    {
        interp_ = lumo::testing::NewStubbedInterp();
        ASSERT_NE(interp_, nullptr);
    }

    void TearDown() override { Tcl_DeleteInterp(interp_); }

    std::string Result() const { return Tcl_GetStringResult(interp_); }

    // A new value with a reference held until the test ends.
    Tcl_Obj *Obj(const char *text)
    {
        Tcl_Obj *obj = Tcl_NewStringObj(text, -1);
        Tcl_IncrRefCount(obj);
        held_.push_back(obj);
        return obj;
    }

    // This destructor runs after TearDown, so the held values are released only after the
    // interpreter has been deleted. Tcl values are not owned by an interpreter.
    ~TclTest() override
    {
        for (Tcl_Obj *obj : held_)
            Tcl_DecrRefCount(obj);
    }

    Tcl_Interp *interp_ = nullptr;
    std::vector<Tcl_Obj *> held_;
};

// Each known code maps to one fixed text, odd spellings included, and the comparison is exact.
TEST(ErrorMessage, KnownCodesHaveTheirTexts)
{
    const struct {
        HPDF_STATUS code;
        const char *text;
    } cases[] = {
        {0x1001, "hpdf array count err"},           {0x1015, "hpdf faild to alloc mem"},
        {0x101F, "hpdf invalid char matrics data"}, {0x1025, "hpdf invalid document"},
        {0x105F, "hpdf ttf invalid fomat"},         {0x1069, "hpdf page layout out of range"},
        {0x1070, "hpdf page mode out of range"},    {0x1079, "hpdf invalid page slideshow type"},
        {0x1082, "hpdf ext gstate read only"},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(hpdf_GetErrorMessage(c.code), c.text) << std::hex << c.code;
    }
}

// The 130 codes from 0x1001 to 0x1082 include 26 that have no text. Eighteen of them are listed
// here. Codes outside that range, such as 0 and all bits set, also give the fallback text.
TEST(ErrorMessage, CodesWithoutTextAreUnknown)
{
    const HPDF_STATUS inside[] = {0x1006, 0x100D, 0x1010, 0x1012, 0x1018, 0x101D,
                                  0x1024, 0x1029, 0x102A, 0x103A, 0x103E, 0x1046,
                                  0x1047, 0x105A, 0x106A, 0x106F, 0x107A, 0x107F};
    for (HPDF_STATUS code : inside) {
        EXPECT_STREQ(hpdf_GetErrorMessage(code), "unknown error code") << std::hex << code;
    }
    for (HPDF_STATUS code : {HPDF_STATUS{0}, HPDF_STATUS{0x1000}, HPDF_STATUS{0x1083},
                             HPDF_STATUS{0x2000}, ~HPDF_STATUS{0}}) {
        EXPECT_STREQ(hpdf_GetErrorMessage(code), "unknown error code") << std::hex << code;
    }
    int withText = 0;
    // Sweeping the whole range catches a text added or dropped anywhere in it: 130 codes minus 26
    // gaps leaves 104 with text.
    for (HPDF_STATUS code = 0x1001; code <= 0x1082; ++code) {
        withText += std::strcmp(hpdf_GetErrorMessage(code), "unknown error code") != 0;
    }
    EXPECT_EQ(withText, 130 - 26);
}

// The list is read as left, bottom, right, top, and each double is narrowed to float. The value
// 0.1 equals 0.1f only after that narrowing.
TEST_F(TclTest, RectConvertsInOrderAndNarrows)
{
    HPDF_Rect rect{};
    ASSERT_EQ(hpdf_TclListToHpdfRect(interp_, "rect", Obj("1 2.5 300 0.1"), &rect), TCL_OK);
    EXPECT_EQ(rect.left, 1.0f);
    EXPECT_EQ(rect.bottom, 2.5f);
    EXPECT_EQ(rect.right, 300.0f);
    EXPECT_EQ(rect.top, 0.1f);
}

TEST_F(TclTest, RectErrors)
{
    HPDF_Rect rect{};
    // The list must have exactly four elements. Three, five or none all give the same shape
    // message. A bad number or broken list syntax gives Tcl's own parse error instead.
    const struct {
        const char *value;
        const char *message;
    } cases[] = {
        {"0 0 100", "rect must be {left bottom right top} list."},
        {"0 0 100 1 2", "rect must be {left bottom right top} list."},
        {"", "rect must be {left bottom right top} list."},
        {"0 0 100 x", "expected floating-point number but got \"x\""},
        // Read from the fourth element down: the last bad element is named.
        {"a 0 b 1", "expected floating-point number but got \"b\""},
        {"{0 0 1 1", "unmatched open brace in list"},
    };
    for (const auto &c : cases) {
        Tcl_ResetResult(interp_);
        EXPECT_EQ(hpdf_TclListToHpdfRect(interp_, "rect", Obj(c.value), &rect), TCL_ERROR);
        EXPECT_EQ(Result(), c.message) << c.value;
    }
}

TEST_F(TclTest, TextRule)
{
    // The system encoding is fixed first so the target bytes are known. Under iso8859-1, é (C3 A9
    // in Tcl's UTF-8) becomes the single byte E9.
    ASSERT_EQ(Tcl_SetSystemEncoding(interp_, "iso8859-1"), TCL_OK);
    Tcl_DString ds;
    // An ordinary string goes to the system encoding.
    const char *text = hpdf_TclObjToHpdfText(Obj("caf\xc3\xa9"), &ds);
    EXPECT_STREQ(text, "caf\xe9");
    Tcl_DStringFree(&ds);
    // A byte array passes byte for byte, up to libharu's zero terminator.
    const unsigned char bytes[] = {'c', 'a', 'f', 0xc3, 0xa9};
    Tcl_Obj *array = Tcl_NewByteArrayObj(bytes, sizeof(bytes));
    Tcl_IncrRefCount(array);
    text = hpdf_TclObjToHpdfText(array, &ds);
    // Six bytes: the five array bytes copied unchanged, plus the zero terminator the conversion
    // appends.
    EXPECT_EQ(Tcl_DStringLength(&ds), 6);
    EXPECT_STREQ(text, "caf\xc3\xa9");
    Tcl_DStringFree(&ds);
    Tcl_DecrRefCount(array);
    // Back from the system encoding, and counted in characters.
    Tcl_Obj *back = hpdf_SystemTextToTclObj("caf\xe9");
    Tcl_IncrRefCount(back);
    EXPECT_STREQ(Tcl_GetString(back), "caf\xc3\xa9");
    Tcl_DecrRefCount(back);
    // The length argument bounds the count. Four Latin-1 bytes make 4 characters, and a length of
    // 0 gives 0.
    EXPECT_EQ(hpdf_SystemTextCharCount("caf\xe9", 4), 4);
    EXPECT_EQ(hpdf_SystemTextCharCount("caf\xe9", 0), 0);
    ASSERT_EQ(Tcl_SetSystemEncoding(interp_, "utf-8"), TCL_OK);
    // Under utf-8 the same word takes 5 bytes, because é is two bytes, yet it still counts as 4
    // characters.
    EXPECT_EQ(hpdf_SystemTextCharCount("caf\xc3\xa9", 5), 4);
    // A null pointer gives an empty string value, not an error.
    Tcl_Obj *none = hpdf_SystemTextToTclObj(nullptr);
    Tcl_IncrRefCount(none);
    EXPECT_STREQ(Tcl_GetString(none), "");
    Tcl_DecrRefCount(none);
}

TEST_F(TclTest, WordToValue)
{
    int32_t value = -1;
    const struct {
        const char *const *words;
        const int32_t *values;
        const char *word;
        int32_t expected;
    } cases[] = {
        {optionPageSizesString, optionPageSizesEnum, "exe", 7},
        {optionPageSizesString, optionPageSizesEnum, "comm10", 11},
        {optionBlendModeString, optionBlendModeEnum, "color_bum", 7},
        {optionBlendModeString, optionBlendModeEnum, "exclushon", 11},
        {optionAnnotHighlightModeString, optionAnnotHighlightModeEnum, "no_hightlight", 0},
        {optionLineCapString, optionLineCapEnum, "projecting_scuare_end", 2},
        {optionEncryptModeString, optionEncryptModeEnum, "r3", 3},
        {optionInfoTypeSetString, optionInfoTypeSetEnum, "author", 2},
        {optionGraphicsModeString, optionGraphicsModeEnum, "external_object", 64},
        {optionCompressionModeString, optionCompressionModeEnum, "all", 15},
        {optionTransitionStyleString, optionTransitionStyleEnum, "replace", 16},
    };
    // A word matches either whole or by a unique prefix, so "exe" gives 7 for executive. Values
    // come from the matching enum array and need not be consecutive, as 64, 15 and 16 show.
    for (const auto &c : cases) {
        ASSERT_EQ(hpdf_GetEnumFromStringObj(interp_, c.words, c.values, Obj(c.word), &value),
                  TCL_OK)
            << c.word;
        EXPECT_EQ(value, c.expected) << c.word;
    }
    // The value is reset to -1 so the failing calls can be shown to leave it untouched.
    value = -1;
    EXPECT_EQ(hpdf_GetEnumFromStringObj(interp_, optionPageSizesString, optionPageSizesEnum,
                                        Obj("a"), &value),
              TCL_ERROR);
    // "a" is a prefix of a3, a4 and a5, so it is ambiguous. The message lists every word in the
    // table, with "or" before the last one.
    EXPECT_EQ(Result(), "ambiguous parameter \"a\": must be letter, legal, a3, a4, a5, b4, b5, "
                        "executive, us4x6, us4x8, us5x7, or comm10");
    EXPECT_EQ(value, -1);
    Tcl_ResetResult(interp_);
    // creation_date is not in the info-set table at all, so the message says "bad" rather than
    // "ambiguous".
    EXPECT_EQ(hpdf_GetEnumFromStringObj(interp_, optionInfoTypeSetString, optionInfoTypeSetEnum,
                                        Obj("creation_date"), &value),
              TCL_ERROR);
    EXPECT_EQ(Result(), "bad parameter \"creation_date\": must be author, creator, producer, "
                        "title, subject, or keywords");
}

TEST_F(TclTest, ValueToWord)
{
    // A known result is stored first to show that a failed reverse lookup writes no error message.
    Tcl_SetObjResult(interp_, Tcl_NewStringObj("untouched", -1));
    Tcl_Obj *word = nullptr;
    // On success the call returns 0 and sets word. The test holds a reference only while it reads
    // the value.
    ASSERT_EQ(hpdf_GetStringObjFromEnum(interp_, optionGraphicsModeString, optionGraphicsModeEnum,
                                        4, &word),
              0);
    Tcl_IncrRefCount(word);
    EXPECT_STREQ(Tcl_GetString(word), "text_object");
    Tcl_DecrRefCount(word);
    word = nullptr;
    // The page layout table has no entry for 4. The call returns 1, leaves word null and keeps the
    // interpreter result as it was.
    EXPECT_EQ(
        hpdf_GetStringObjFromEnum(interp_, optionPageLayoutString, optionPageLayoutEnum, 4, &word),
        1);
    EXPECT_EQ(word, nullptr);
    EXPECT_EQ(Result(), "untouched");
}

TEST_F(TclTest, FlagSets)
{
    int32_t flags = -1;
    // The flags of all listed words are ORed together; these two preferences give 9.
    ASSERT_EQ(hpdf_GetFlagsFromListObj(interp_, optionViewerPreferenceString,
                                       optionViewerPreferenceEnum, Obj("fit_window hide_toolbar"),
                                       &flags),
              TCL_OK);
    EXPECT_EQ(flags, 9);
    Tcl_Obj *list = nullptr;
    // Words come back in table order, not in the order they were given, so this round trip
    // reorders them.
    hpdf_GetListObjFromFlags(interp_, optionViewerPreferenceString, optionViewerPreferenceEnum, 9,
                             &list);
    Tcl_IncrRefCount(list);
    EXPECT_STREQ(Tcl_GetString(list), "hide_toolbar fit_window");
    Tcl_DecrRefCount(list);

    // An empty list means no flags, which is 0.
    ASSERT_EQ(hpdf_GetFlagsFromListObj(interp_, optionPermissionString, optionPermissionEnum,
                                       Obj(""), &flags),
              TCL_OK);
    EXPECT_EQ(flags, 0);
    // "co" is a unique prefix of copy. read has the value 0 and adds nothing to the mask, so only
    // print and copy show up in 4 | 16.
    ASSERT_EQ(hpdf_GetFlagsFromListObj(interp_, optionPermissionString, optionPermissionEnum,
                                       Obj("read print co"), &flags),
              TCL_OK);
    EXPECT_EQ(flags, 4 | 16);
    // "read" (0) never comes back.
    hpdf_GetListObjFromFlags(interp_, optionPermissionString, optionPermissionEnum, 0x3c, &list);
    Tcl_IncrRefCount(list);
    EXPECT_STREQ(Tcl_GetString(list), "print edit_all copy edit");
    Tcl_DecrRefCount(list);

    // One unknown word fails the whole call, and flags keeps its old value, so no partial mask is
    // written.
    flags = -1;
    EXPECT_EQ(hpdf_GetFlagsFromListObj(interp_, optionPermissionString, optionPermissionEnum,
                                       Obj("print bogus"), &flags),
              TCL_ERROR);
    EXPECT_EQ(Result(), "bad flags \"bogus\": must be read, print, edit_all, copy, or edit");
    EXPECT_EQ(flags, -1);
    Tcl_ResetResult(interp_);
    // A broken list fails while Tcl parses it, before any word is looked up.
    EXPECT_EQ(hpdf_GetFlagsFromListObj(interp_, optionPermissionString, optionPermissionEnum,
                                       Obj("{print"), &flags),
              TCL_ERROR);
    EXPECT_EQ(Result(), "unmatched open brace in list");
}

// Each child is appended at its parent's tail: lastChild is the newest, and the prev and next
// links run in creation order. A page's child still gets the document as its root.
TEST_F(TclTest, RegistryLinksNewestLastAndUnlinksInPlace)
{
    int fake = 0;
    // A document has no parent and is its own root.
    hpdf_Obj *doc = hpdf_ObjAlloc(HPDF_OBJ_DOC, nullptr, nullptr, nullptr);
    EXPECT_EQ(doc->root, doc);
    hpdf_Obj *a = hpdf_ObjAlloc(HPDF_OBJ_PAGE, doc, nullptr, &fake);
    hpdf_Obj *b = hpdf_ObjAlloc(HPDF_OBJ_FONT, doc, nullptr, &fake);
    hpdf_Obj *c = hpdf_ObjAlloc(HPDF_OBJ_IMAGE, doc, nullptr, &fake);
    hpdf_Obj *grandchild = hpdf_ObjAlloc(HPDF_OBJ_DESTINATION, a, nullptr, &fake);
    EXPECT_EQ(doc->lastChild, c);
    EXPECT_EQ(c->prevSibling, b);
    EXPECT_EQ(b->prevSibling, a);
    EXPECT_EQ(a->nextSibling, b);
    EXPECT_EQ(grandchild->root, doc);
    EXPECT_EQ(grandchild->parent, a);
    // Validation returns 1 both for a null object and for an object with no command attached.
    EXPECT_EQ(hpdf_ObjValidateType(nullptr, HPDF_OBJ_PAGE), 1);
    EXPECT_EQ(hpdf_ObjValidateType(a, HPDF_OBJ_PAGE), 1); // no command

    // Removing a middle child joins its two neighbours and leaves lastChild unchanged.
    hpdf_ObjDestroy(b, 1); // from the middle
    EXPECT_EQ(a->nextSibling, c);
    EXPECT_EQ(c->prevSibling, a);
    EXPECT_EQ(doc->lastChild, c);
    // Removing the newest child moves lastChild back to the previous sibling and clears that
    // sibling's next link.
    hpdf_ObjDestroy(c, 1); // the newest
    EXPECT_EQ(doc->lastChild, a);
    EXPECT_EQ(a->nextSibling, nullptr);
    hpdf_ObjDestroy(doc, 0); // the rest, grandchild included (leak-checked)
}

// The names are taken from libharu's error constants. Codes below or above the table's range give
// UNKNOWN.
TEST(ErrorName, LibharuNamesAndUnknown)
{
    EXPECT_STREQ(hpdf_GetErrorName(0x1017), "FILE_OPEN_ERROR");
    EXPECT_STREQ(hpdf_GetErrorName(0x103B), "INVALID_PNG_IMAGE");
    EXPECT_STREQ(hpdf_GetErrorName(0x1082), "EXT_GSTATE_READ_ONLY");
    EXPECT_STREQ(hpdf_GetErrorName(0x0FFF), "UNKNOWN");
    EXPECT_STREQ(hpdf_GetErrorName(0x2000), "UNKNOWN");
}

// JPEG data from segments: each {marker, payload} gets its length; a
// marker 0xDA is followed by the given entropy-coded bytes.
struct Segment {
    unsigned marker;
    std::string payload;
    std::string entropy;
};

// Output starts with FF D8. Each segment then adds FF, its marker byte and a big-endian length,
// then its payload and any entropy bytes. The length is the payload size plus its own two bytes,
// so a 65-byte table gives 67, written as 00 43. The tail comes last and defaults to FF D9.
std::string Jpeg(const std::vector<Segment> &segments, const std::string &tail = "\xFF\xD9")
{
    std::string out = "\xFF\xD8";
    for (const Segment &seg : segments) {
        out += '\xFF';
        out += static_cast<char>(seg.marker);
        const size_t length = seg.payload.size() + 2;
        out += static_cast<char>(length >> 8);
        out += static_cast<char>(length & 0xFF);
        out += seg.payload;
        out += seg.entropy;
    }
    return out + tail;
}

// Frame payload: the precision byte, then height and width as 16-bit big-endian values, then the
// component count. Each component adds three bytes: an id counted from 1, sampling 0x11 and table
// 0. The total is 6 + 3n bytes, so one component makes 9.
std::string Frame(unsigned precision, unsigned height, unsigned width, unsigned components)
{
    std::string f;
    f += static_cast<char>(precision);
    f += static_cast<char>(height >> 8);
    f += static_cast<char>(height & 0xFF);
    f += static_cast<char>(width >> 8);
    f += static_cast<char>(width & 0xFF);
    f += static_cast<char>(components);
    for (unsigned i = 0; i < components; ++i) {
        f += static_cast<char>(i + 1);
        f += '\x11';
        f += '\x00';
    }
    return f;
}

// Scan payload: the component count, then an id byte and a table byte per component, then three
// closing bytes. The explicit length 3 keeps the leading zero byte, which a plain C string would
// cut off.
std::string Scan(unsigned components)
{
    std::string s(1, static_cast<char>(components));
    for (unsigned i = 0; i < components; ++i) {
        s += static_cast<char>(i + 1);
        s += '\x00';
    }
    return s + std::string("\x00\x3F\x00", 3);
}

// The checker returns an empty string for a structure it accepts, and a reason otherwise. dummy
// lets callers who ignore the unsupported flag pass nothing.
std::string CheckJpeg(const std::string &data, bool *unsupported = nullptr)
{
    bool dummy = false;
    return hpdf_JpegCheckMem(reinterpret_cast<const unsigned char *>(data.data()), data.size(),
                             unsupported != nullptr ? unsupported : &dummy);
}

TEST(JpegCheck, ValidStructuresPass)
{
    const std::string table(65, '\x01');
    // Baseline with stuffed zeros and restart markers in the data, fill
    // bytes before a marker, and bytes after the end marker.
    EXPECT_EQ(
        CheckJpeg(Jpeg({{0xDB, table, ""},
                        {0xC0, Frame(8, 8, 8, 1), ""},
                        {0xDA, Scan(1), std::string("\x12\xFF\x00\x34\xFF\xD0\x56\xFF\xFF", 9)}},
                       std::string("\xD9trailing", 9))),
        "");
    // Progressive: several scans with tables between them; CMYK; RGB.
    EXPECT_EQ(CheckJpeg(Jpeg({{0xC2, Frame(8, 2, 3, 4), ""},
                              {0xDA, Scan(4), "\x01\x02"},
                              {0xC4, std::string(17, '\x00'), ""},
                              {0xDA, Scan(1), "\x03"}})),
              "");
    // Height and width at their 16-bit maximum of 65535 still pass, as does a three-component
    // frame.
    EXPECT_EQ(CheckJpeg(Jpeg({{0xC1, Frame(8, 65535, 65535, 3), ""}, {0xDA, Scan(3), "\x00"}})),
              "");
}

TEST(JpegCheck, FaultsAreNamed)
{
    const std::string scan = "\x01\x02";
    // Frame plus "x" gives a 10-byte payload where one component needs 9. A segment length of
    // 0x4000 and a length of 1 both get the "runs past the end" reason. An empty tail ends the
    // file inside the scan data.
    const struct {
        std::string data;
        const char *reason;
        bool unsupported;
    } cases[] = {
        {"\xFF", "not a JPEG file", false},
        {"GIF89a", "not a JPEG file", false},
        {std::string("\xFF\xD8", 2), "file ends before the end of image", false},
        {std::string("\xFF\xD8\x00", 3), "marker expected", false},
        {Jpeg({{0xC0, Frame(8, 1, 1, 1), ""}}), "no image data", false},
        {Jpeg({{0xDA, Scan(1), scan}}), "scan before the frame header", false},
        {Jpeg({{0xC0, Frame(8, 0, 5, 1), ""}, {0xDA, Scan(1), scan}}), "frame header gives no size",
         false},
        {Jpeg({{0xC0, Frame(8, 5, 5, 2), ""}, {0xDA, Scan(1), scan}}),
         "frame header has 2 components, not 1, 3 or 4", true},
        {Jpeg({{0xC0, Frame(12, 5, 5, 1), ""}, {0xDA, Scan(1), scan}}),
         "precision of 12 bits, not 8", true},
        {Jpeg({{0xC9, Frame(8, 5, 5, 1), ""}, {0xDA, Scan(1), scan}}),
         "lossless, hierarchical or arithmetic-coded JPEG", true},
        {Jpeg({{0xC0, Frame(8, 5, 5, 1), ""}, {0xC0, Frame(8, 5, 5, 1), ""}}),
         "more than one frame header", false},
        {Jpeg({{0xC0, Frame(8, 5, 5, 1) + "x", ""}, {0xDA, Scan(1), scan}}),
         "frame header length does not match its components", false},
        {Jpeg({{0xC0, Frame(8, 5, 5, 1), ""}, {0xDA, Scan(1), scan}}, ""),
         "file ends inside the image data", false},
        {std::string("\xFF\xD8\xFF\xE0\x40\x00\x00", 7), "segment runs past the end of the file",
         false},
        {std::string("\xFF\xD8\xFF\xE0\x00\x01", 6), "segment runs past the end of the file",
         false},
    };
    // unsupported is set only for two components, 12-bit precision and marker C9. Every structural
    // fault leaves it false.
    for (const auto &c : cases) {
        bool unsupported = false;
        EXPECT_EQ(CheckJpeg(c.data, &unsupported), c.reason) << c.reason;
        EXPECT_EQ(unsupported, c.unsupported) << c.reason;
    }
}

// With no encoder, the codec uses PDFDocEncoding. é stays E9, as in Latin-1. The euro sign, en
// dash and fi ligature become the single bytes A0, 85 and 93, and the tab passes through.
TEST_F(TclTest, PdfDocEncodingTexts)
{
    hpdf_TextCodec codec;
    codec.setEncoder(nullptr);
    Tcl_DString ds;
    ASSERT_EQ(
        codec.encode(interp_, Obj("Caf\xC3\xA9 \xE2\x82\xAC \xE2\x80\x93 \xEF\xAC\x81\t"), &ds),
        TCL_OK);
    EXPECT_EQ(std::string(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds)),
              "Caf\xE9 \xA0 \x85 \x93\t");
    // Each character took one byte, so the 11 bytes count as 11 characters.
    EXPECT_EQ(codec.charCount(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds)), 11);
    // Decoding reverses the table and gives back the exact UTF-8 input.
    Tcl_Obj *back = codec.decode(Tcl_DStringValue(&ds));
    Tcl_IncrRefCount(back);
    EXPECT_STREQ(Tcl_GetString(back), "Caf\xC3\xA9 \xE2\x82\xAC \xE2\x80\x93 \xEF\xAC\x81\t");
    Tcl_DecrRefCount(back);
    Tcl_DStringFree(&ds);

    // Cyrillic, a zero character (C0 80 inside Tcl) and a soft hyphen are
    // refused, each named.
    const struct {
        const char *text;
        const char *message;
    } refused[] = {
        {"a\xD0\x96",
         "character \"\xD0\x96\" (U+0416) cannot be shown in PDFDocEncoding (give an encoder)"},
        {"a\xC0\x80", "character U+0000 cannot be shown in PDFDocEncoding (give an encoder)"},
        {"\xC2\xAD",
         "character \"\xC2\xAD\" (U+00AD) cannot be shown in PDFDocEncoding (give an encoder)"},
    };
    // Each refused character is named with its code point. The zero character, which Tcl stores as
    // C0 80, is named by code point only.
    for (const auto &c : refused) {
        Tcl_DString bad;
        EXPECT_EQ(codec.encode(interp_, Obj(c.text), &bad), TCL_ERROR);
        EXPECT_EQ(Result(), c.message);
    }
}

TEST_F(TclTest, ByteArraysPassUnchanged)
{
    hpdf_TextCodec codec;
    codec.setEncoder(nullptr);
    const unsigned char bytes[] = {0xD0, 0x96, 0xFF, 0x00, 0x41};
    Tcl_Obj *value = Tcl_NewByteArrayObj(bytes, 5);
    Tcl_IncrRefCount(value);
    Tcl_DString ds;
    // A byte array skips the encoding check. Cyrillic bytes, FF and an embedded zero are copied as
    // they are, and a trailing zero is added, making 6 bytes.
    ASSERT_EQ(codec.encode(interp_, value, &ds), TCL_OK);
    EXPECT_EQ(std::string(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds)),
              std::string("\xD0\x96\xFF\x00\x41\x00", 6));
    Tcl_DStringFree(&ds);
    Tcl_DecrRefCount(value);
}

TEST_F(TclTest, UrisEscapeNonAscii)
{
    Tcl_DString ds;
    // Each UTF-8 byte of a non-ASCII character becomes %XX, and the space becomes %20. The
    // characters / ? = # are left as they are.
    ASSERT_EQ(hpdf_EncodeUri(interp_, Obj("http://x.org/\xC3\xA4 b?q=\xE2\x82\xAC#f"), &ds),
              TCL_OK);
    EXPECT_STREQ(Tcl_DStringValue(&ds), "http://x.org/%C3%A4%20b?q=%E2%82%AC#f");
    Tcl_DStringFree(&ds);
    // U+0000 is refused with its own message rather than written as %00.
    EXPECT_EQ(hpdf_EncodeUri(interp_, Obj("a\xC0\x80"), &ds), TCL_ERROR);
    EXPECT_EQ(Result(), "character U+0000 cannot be part of a URI");
}

} // namespace
