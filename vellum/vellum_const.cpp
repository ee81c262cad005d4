// Word tables and their conversions. The values are libharu's own; the words
// are the script interface and are kept exactly as published, odd spellings
// included ("color_bum", "exclushon", "no_hightlight", "projecting_scuare_end").
#include "vellum_const.h"

// Each macro opens a definition of a name the header declares, so WORDS(optionLineCap) defines
// optionLineCapString and VALUES(optionLineCap) defines optionLineCapEnum; value arrays have no
// terminator, so each needs exactly one value per word before the null.
#define WORDS(name) const char *const name##String[]
#define VALUES(name) const int32_t name##Enum[]

WORDS(optionTextAlignment) = {"left", "right", "center", "justify", nullptr};
// Most tables give each word its own position as its value; the conversions below rely only on a
// word and its value sharing an index.
VALUES(optionTextAlignment) = {0, 1, 2, 3};

WORDS(optionByteType) = {"single", "lead", "trial", "unknown", nullptr};
VALUES(optionByteType) = {0, 1, 2, 3};

WORDS(optionEncoderType) = {"single_byte", "double_byte", "uninitialized", "unknown", nullptr};
VALUES(optionEncoderType) = {0, 1, 2, 3};

WORDS(optionPageDirection) = {"portrait", "landscape", nullptr};
VALUES(optionPageDirection) = {0, 1};

WORDS(optionPageSizes) = {"letter",    "legal", "a3",    "a4",    "a5",     "b4",   "b5",
                          "executive", "us4x6", "us4x8", "us5x7", "comm10", nullptr};
VALUES(optionPageSizes) = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

WORDS(optionTransitionStyle) = {"wipe_right",
                                "wipe_up",
                                "wipe_left",
                                "wipe_down",
                                "barn_doors_horizontal_out",
                                "barn_doors_horizontal_in",
                                "barn_doors_vertical_out",
                                "barn_doors_vertical_in",
                                "box_out",
                                "box_in",
                                "blinds_horizontal",
                                "blinds_vertical",
                                "dissolve",
                                "glitter_right",
                                "glitter_down",
                                "glitter_top_left_to_bottom_right",
                                "replace",
                                nullptr};
VALUES(optionTransitionStyle) = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

WORDS(optionBlendMode) = {"normal",     "multiply",    "screen",    "overlay",    "darken",
                          "lighten",    "color_dodge", "color_bum", "hard_light", "soft_light",
                          "difference", "exclushon",   nullptr};
VALUES(optionBlendMode) = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

WORDS(optionAnnotIcon) = {"comment",       "key",       "note",   "help",
                          "new_paragraph", "paragraph", "insert", nullptr};
VALUES(optionAnnotIcon) = {0, 1, 2, 3, 4, 5, 6};

WORDS(optionAnnotHighlightMode) = {"no_hightlight", "invert_box", "invert_border",
                                   "down_appearance", nullptr};
VALUES(optionAnnotHighlightMode) = {0, 1, 2, 3};

WORDS(optionPageNumStyle) = {"decimal",       "upper_roman",   "lower_roman",
                             "upper_letters", "lower_letters", nullptr};
VALUES(optionPageNumStyle) = {0, 1, 2, 3, 4};

WORDS(optionPageMode) = {"none", "outline", "thumbs", "fullscreen", nullptr};
VALUES(optionPageMode) = {0, 1, 2, 3};

WORDS(optionPageLayout) = {"single", "one_column", "two_column_left", "two_column_right", nullptr};
VALUES(optionPageLayout) = {0, 1, 2, 3};

WORDS(optionWritingMode) = {"horizontal", "vertical", nullptr};
VALUES(optionWritingMode) = {0, 1};

WORDS(optionTextRenderingMode) = {
    "fill",          "stroke",          "fill_then_stroke",     "invisible",
    "fill_clipping", "stroke_clipping", "fill_stroke_clipping", "clipping",
    nullptr};
VALUES(optionTextRenderingMode) = {0, 1, 2, 3, 4, 5, 6, 7};

WORDS(optionLineJoin) = {"miter_join", "round_join", "bevel_join", nullptr};
VALUES(optionLineJoin) = {0, 1, 2};

WORDS(optionLineCap) = {"butt_end", "round_end", "projecting_scuare_end", nullptr};
VALUES(optionLineCap) = {0, 1, 2};

WORDS(optionColorSpaceForRaw) = {"gray", "rgb", "cmyk", nullptr};
VALUES(optionColorSpaceForRaw) = {0, 1, 2};

WORDS(optionColorSpace) = {"device_gray", "device_rgb", "device_cmyk", "cal_gray",
                           "cal_rgb",     "lab",        "icc_based",   "separation",
                           "device_n",    "indexed",    "pattern",     nullptr};
VALUES(optionColorSpace) = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

WORDS(optionEncryptMode) = {"r2", "r3", nullptr};
// Here values are not positions: "r3" is at index 1 and yields 3.
VALUES(optionEncryptMode) = {2, 3};

WORDS(optionInfoTypeDate) = {"creation_date", "mod_date", nullptr};
VALUES(optionInfoTypeDate) = {0, 1};

// Only the six text attributes can be set as text; all eight can be read.
WORDS(optionInfoTypeSet) = {"author",  "creator",  "producer", "title",
                            "subject", "keywords", nullptr};
// The set table starts at 2 so that each word has the same value as in the get table: "author" is
// index 0 here and index 2 there, both giving 2.
VALUES(optionInfoTypeSet) = {2, 3, 4, 5, 6, 7};

WORDS(optionInfoTypeGet) = {"creation_date", "mod_date", "author",   "creator", "producer",
                            "title",         "subject",  "keywords", nullptr};
VALUES(optionInfoTypeGet) = {0, 1, 2, 3, 4, 5, 6, 7};

WORDS(optionGraphicsMode) = {"page_description", "path_object",  "text_object",     "clipping_path",
                             "shading",          "inline_image", "external_object", nullptr};
VALUES(optionGraphicsMode) = {1, 2, 4, 8, 16, 32, 64};

WORDS(optionViewerPreference) = {"hide_toolbar", "hide_menubar",  "hide_window_ui",
                                 "fit_window",   "center_window", nullptr};
// Single bits, so hpdf_GetFlagsFromListObj can OR any set of them and hpdf_GetListObjFromFlags
// recovers each word: 9 gives {hide_toolbar fit_window}.
VALUES(optionViewerPreference) = {1, 2, 4, 8, 16};

WORDS(optionPermission) = {"read", "print", "edit_all", "copy", "edit", nullptr};
// "read" has value 0, so naming it adds no bit and hpdf_GetListObjFromFlags never lists it; {print
// copy} gives 4 | 16 = 20.
VALUES(optionPermission) = {0, 4, 8, 16, 32};

WORDS(optionCompressionMode) = {"none", "text", "image", "metadata", "all", nullptr};
// "all" is 15, whose low bits 1, 2 and 4 are those of the three words before it; this table is
// read one word at a time, not as a set.
VALUES(optionCompressionMode) = {0, 1, 2, 4, 15};

// Tcl_GetIndexFromObj with flags 0 accepts a unique prefix and reports failures as "bad
// parameter"; the index it finds picks the value, so "cen" in optionTextAlignment gives index 2
// and value 2.
int hpdf_GetEnumFromStringObj(Tcl_Interp *interp, const char *const *words, const int32_t *values,
                              Tcl_Obj *valueObj, int32_t *out)
{
    int index = 0;
    if (Tcl_GetIndexFromObj(interp, valueObj, words, "parameter", 0, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    *out = values[index];
    return TCL_OK;
}

int hpdf_GetStringObjFromEnum(Tcl_Interp *, const char *const *words, const int32_t *values,
                              int32_t value, Tcl_Obj **out)
{
    // Scans the words up to the null and returns the first word whose value matches, so a
    // duplicated value would always name its earlier word; the interpreter argument is not used.
    for (int i = 0; words[i] != nullptr; ++i) {
        if (values[i] == value) {
            *out = Tcl_NewStringObj(words[i], -1);
            return 0;
        }
    }
    // The return is 0 or 1, not a Tcl status, and nothing is stored in out when no word matches.
    return 1;
}

int hpdf_GetFlagsFromListObj(Tcl_Interp *interp, const char *const *words, const int32_t *values,
                             Tcl_Obj *listObj, int32_t *out)
{
    int count = 0;
    Tcl_Obj **elements = nullptr;
    // A value that is not a valid list fails here with Tcl's list error.
    if (Tcl_ListObjGetElements(interp, listObj, &count, &elements) != TCL_OK) {
        return TCL_ERROR;
    }
    int32_t flags = 0;
    for (int i = 0; i < count; ++i) {
        int index = 0;
        // The first unknown or ambiguous element stops the loop with out untouched; an empty list
        // gives 0.
        if (Tcl_GetIndexFromObj(interp, elements[i], words, "flags", 0, &index) != TCL_OK) {
            return TCL_ERROR;
        }
        // Repeated words do no harm since OR is idempotent: {print print} still gives 4.
        flags |= values[index];
    }
    *out = flags;
    return TCL_OK;
}

int hpdf_GetListObjFromFlags(Tcl_Interp *, const char *const *words, const int32_t *values,
                             int32_t flags, Tcl_Obj **out)
{
    // The list is built in table order, whatever order the flags were named in.
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (int i = 0; words[i] != nullptr; ++i) {
        if ((values[i] & flags) != 0) {
            // No interpreter is passed: the list was just created and is unshared, so the append
            // has no error to report.
            Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(words[i], -1));
        }
    }
    *out = list;
    // Always 0, even when no word matched and the list is empty.
    return 0;
}
