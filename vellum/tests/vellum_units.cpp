// Unit tests of the conversions, error texts and registry links, run against
// a real Tcl interpreter.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <tcl.h>

#include "vellum_const.h"
#include "vellum_error.h"
#include "vellum_obj.h"
#include "vellum_util.h"

// The extension's objects reach Tcl through the stubs table.
extern "C" const TclStubs *tclStubsPtr;

namespace {

// Fixture built on a plain interpreter whose stubs table is captured by hand, with string values
// held until the fixture is destroyed.
class TclTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Tcl_FindExecutable(nullptr); }

    void SetUp() override
    {
        interp_ = Tcl_CreateInterp();
        ClientData stubs = nullptr;
        // Requiring Tcl 8.6 hands back the stubs table as client data. It is stored in tclStubsPtr
        // before any extension call, because the extension's Tcl calls go through that table. Each
        // SetUp overwrites it with the newest interpreter's table.
        ASSERT_NE(Tcl_PkgRequireEx(interp_, "Tcl", "8.6", 0, &stubs), nullptr);
        tclStubsPtr = static_cast<const TclStubs *>(stubs);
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

    // References are dropped here, after TearDown has already deleted the interpreter; Tcl values
    // are not owned by an interpreter.
    ~TclTest() override
    {
        for (Tcl_Obj *obj : held_) Tcl_DecrRefCount(obj);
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
        {0x1001, "hpdf array count err"},
        {0x1015, "hpdf faild to alloc mem"},
        {0x101F, "hpdf invalid char matrics data"},
        {0x1025, "hpdf invalid document"},
        {0x105F, "hpdf ttf invalid fomat"},
        {0x1069, "hpdf page layout out of range"},
        {0x1070, "hpdf page mode out of range"},
        {0x1079, "hpdf invalid page slideshow type"},
        {0x1082, "hpdf ext gstate read only"},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(hpdf_getErrorMessage(c.code), c.text) << std::hex << c.code;
    }
}

// Of the 130 codes from 0x1001 to 0x1082, 26 have no text, and 18 of those are listed. Codes
// outside the range, 0 and all bits set included, give the fallback text too.
TEST(ErrorMessage, CodesWithoutTextAreUnknown)
{
    const HPDF_STATUS inside[] = {0x1006, 0x100D, 0x1010, 0x1012, 0x1018, 0x101D, 0x1024,
                                  0x1029, 0x102A, 0x103A, 0x103E, 0x1046, 0x1047, 0x105A,
                                  0x106A, 0x106F, 0x107A, 0x107F};
    for (HPDF_STATUS code : inside) {
        EXPECT_STREQ(hpdf_getErrorMessage(code), "unknown error code") << std::hex << code;
    }
    for (HPDF_STATUS code : {HPDF_STATUS{0}, HPDF_STATUS{0x1000}, HPDF_STATUS{0x1083},
                             HPDF_STATUS{0x2000}, ~HPDF_STATUS{0}}) {
        EXPECT_STREQ(hpdf_getErrorMessage(code), "unknown error code") << std::hex << code;
    }
    int withText = 0;
    // Sweeping the whole range catches any text added or dropped: 130 codes minus 26 gaps leaves
    // 104.
    for (HPDF_STATUS code = 0x1001; code <= 0x1082; ++code) {
        withText += std::strcmp(hpdf_getErrorMessage(code), "unknown error code") != 0;
    }
    EXPECT_EQ(withText, 130 - 26);
}

// The list is read as left, bottom, right, top and narrowed to float, which is why 0.1 equals
// 0.1f.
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
    // Exactly four elements are needed. Elements are read from the last one down, so with two bad
    // elements the later one is named.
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
    // Under iso8859-1, é (C3 A9 in Tcl's UTF-8) becomes the single byte E9.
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
    // Five bytes copied unchanged, plus the appended zero terminator, make 6.
    EXPECT_EQ(Tcl_DStringLength(&ds), 6);
    EXPECT_STREQ(text, "caf\xc3\xa9");
    Tcl_DStringFree(&ds);
    Tcl_DecrRefCount(array);
    // Back from the system encoding, and counted in characters.
    Tcl_Obj *back = hpdf_SystemTextToTclObj("caf\xe9");
    Tcl_IncrRefCount(back);
    EXPECT_STREQ(Tcl_GetString(back), "caf\xc3\xa9");
    Tcl_DecrRefCount(back);
    EXPECT_EQ(hpdf_SystemTextCharCount("caf\xe9", 4), 4);
    EXPECT_EQ(hpdf_SystemTextCharCount("caf\xe9", 0), 0);
    // Under utf-8, é takes two bytes, so 5 bytes still count as 4 characters.
    ASSERT_EQ(Tcl_SetSystemEncoding(interp_, "utf-8"), TCL_OK);
    EXPECT_EQ(hpdf_SystemTextCharCount("caf\xc3\xa9", 5), 4);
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
    // A word matches whole or by a unique prefix, so "exe" gives 7. Values come from the matching
    // enum array and need not be consecutive.
    for (const auto &c : cases) {
        ASSERT_EQ(hpdf_getEnumFromStringObj(interp_, c.words, c.values, Obj(c.word), &value), TCL_OK)
            << c.word;
        EXPECT_EQ(value, c.expected) << c.word;
    }
    value = -1;
    EXPECT_EQ(hpdf_getEnumFromStringObj(interp_, optionPageSizesString, optionPageSizesEnum,
                                        Obj("a"), &value),
              TCL_ERROR);
    // "a" is a prefix of a3, a4 and a5. The message lists every word in the table, with "or"
    // before the last.
    EXPECT_EQ(Result(), "ambiguous parameter \"a\": must be letter, legal, a3, a4, a5, b4, b5, "
                        "executive, us4x6, us4x8, us5x7, or comm10");
    EXPECT_EQ(value, -1);
    Tcl_ResetResult(interp_);
    EXPECT_EQ(hpdf_getEnumFromStringObj(interp_, optionInfoTypeSetString, optionInfoTypeSetEnum,
                                        Obj("creation_date"), &value),
              TCL_ERROR);
    EXPECT_EQ(Result(), "bad parameter \"creation_date\": must be author, creator, producer, "
                        "title, subject, or keywords");
}

TEST_F(TclTest, ValueToWord)
{
    // A known result is set first to show that a failed lookup leaves the result alone.
    Tcl_SetObjResult(interp_, Tcl_NewStringObj("untouched", -1));
    Tcl_Obj *word = nullptr;
    ASSERT_EQ(hpdf_getStringObjFromEnum(interp_, optionGraphicsModeString, optionGraphicsModeEnum,
                                        4, &word),
              0);
    Tcl_IncrRefCount(word);
    EXPECT_STREQ(Tcl_GetString(word), "text_object");
    Tcl_DecrRefCount(word);
    word = nullptr;
    // The page layout table has no entry for 4, so the call returns 1 and word stays null.
    EXPECT_EQ(hpdf_getStringObjFromEnum(interp_, optionPageLayoutString, optionPageLayoutEnum, 4,
                                        &word),
              1);
    EXPECT_EQ(word, nullptr);
    EXPECT_EQ(Result(), "untouched");
}

TEST_F(TclTest, FlagSets)
{
    int32_t flags = -1;
    ASSERT_EQ(hpdf_getFlagsFromListObj(interp_, optionViewerPreferenceString,
                                       optionViewerPreferenceEnum, Obj("fit_window hide_toolbar"),
                                       &flags),
              TCL_OK);
    // The flags of the two listed words are ORed together, giving 9.
    EXPECT_EQ(flags, 9);
    Tcl_Obj *list = nullptr;
    // Words come back in table order, not in the order they were given.
    hpdf_getListObjFromFlags(interp_, optionViewerPreferenceString, optionViewerPreferenceEnum, 9,
                             &list);
    Tcl_IncrRefCount(list);
    EXPECT_STREQ(Tcl_GetString(list), "hide_toolbar fit_window");
    Tcl_DecrRefCount(list);

    ASSERT_EQ(hpdf_getFlagsFromListObj(interp_, optionPermissionString, optionPermissionEnum,
                                       Obj(""), &flags),
              TCL_OK);
    EXPECT_EQ(flags, 0);
    ASSERT_EQ(hpdf_getFlagsFromListObj(interp_, optionPermissionString, optionPermissionEnum,
                                       Obj("read print co"), &flags),
              TCL_OK);
    // "co" is a unique prefix of copy, and read is 0, so only print and copy set bits.
    EXPECT_EQ(flags, 4 | 16);
    // "read" (0) never comes back.
    hpdf_getListObjFromFlags(interp_, optionPermissionString, optionPermissionEnum, 0x3c, &list);
    Tcl_IncrRefCount(list);
    EXPECT_STREQ(Tcl_GetString(list), "print edit_all copy edit");
    Tcl_DecrRefCount(list);

    flags = -1;
    // An unknown word fails the whole call without writing any partial mask into flags.
    EXPECT_EQ(hpdf_getFlagsFromListObj(interp_, optionPermissionString, optionPermissionEnum,
                                       Obj("print bogus"), &flags),
              TCL_ERROR);
    EXPECT_EQ(Result(), "bad flags \"bogus\": must be read, print, edit_all, copy, or edit");
    EXPECT_EQ(flags, -1);
    Tcl_ResetResult(interp_);
    EXPECT_EQ(hpdf_getFlagsFromListObj(interp_, optionPermissionString, optionPermissionEnum,
                                       Obj("{print"), &flags),
              TCL_ERROR);
    EXPECT_EQ(Result(), "unmatched open brace in list");
}

TEST_F(TclTest, RegistryLinksNewestLastAndUnlinksInPlace)
{
    // Children are appended at the tail and linked in creation order. A grandchild still points at
    // the document as its root.
    int fake = 0;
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
    // Validation returns 1 both for a null object and for an object with no command.
    EXPECT_EQ(hpdf_ObjValidateType(nullptr, HPDF_OBJ_PAGE), 1);
    EXPECT_EQ(hpdf_ObjValidateType(a, HPDF_OBJ_PAGE), 1);  // no command

    // Removing a middle child joins its neighbours and keeps lastChild.
    hpdf_ObjDestroy(b, 1);  // from the middle
    EXPECT_EQ(a->nextSibling, c);
    EXPECT_EQ(c->prevSibling, a);
    EXPECT_EQ(doc->lastChild, c);
    // Removing the newest child moves lastChild back and clears the previous sibling's next link.
    hpdf_ObjDestroy(c, 1);  // the newest
    EXPECT_EQ(doc->lastChild, a);
    EXPECT_EQ(a->nextSibling, nullptr);
    hpdf_ObjDestroy(doc, 0);  // the rest, grandchild included (leak-checked)
}

} // namespace
