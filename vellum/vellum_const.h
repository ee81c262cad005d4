// Word tables: libharu enumerations and flag sets as script words, and the
// four conversions that use them. Each table is a pair of arrays with
// matching positions, the words ended by an empty entry (a null pointer, so
// the word array doubles as a Tcl index table).
#ifndef VELLUM_CONST_H
#define VELLUM_CONST_H

#include <cstdint>

#include <tcl.h>

#define VELLUM_WORD_TABLE(name)                                                                    \
    extern const char *const name##String[];                                                       \
    extern const int32_t name##Enum[]

VELLUM_WORD_TABLE(optionTextAlignment);
VELLUM_WORD_TABLE(optionByteType);
VELLUM_WORD_TABLE(optionEncoderType);
VELLUM_WORD_TABLE(optionPageDirection);
VELLUM_WORD_TABLE(optionPageSizes);
VELLUM_WORD_TABLE(optionTransitionStyle);
VELLUM_WORD_TABLE(optionBlendMode);
VELLUM_WORD_TABLE(optionAnnotIcon);
VELLUM_WORD_TABLE(optionAnnotHighlightMode);
VELLUM_WORD_TABLE(optionPageNumStyle);
VELLUM_WORD_TABLE(optionPageMode);
VELLUM_WORD_TABLE(optionPageLayout);
VELLUM_WORD_TABLE(optionWritingMode);
VELLUM_WORD_TABLE(optionTextRenderingMode);
VELLUM_WORD_TABLE(optionLineJoin);
VELLUM_WORD_TABLE(optionLineCap);
VELLUM_WORD_TABLE(optionColorSpaceForRaw);
VELLUM_WORD_TABLE(optionColorSpace);
VELLUM_WORD_TABLE(optionEncryptMode);
VELLUM_WORD_TABLE(optionInfoTypeDate);
VELLUM_WORD_TABLE(optionInfoTypeSet);
VELLUM_WORD_TABLE(optionInfoTypeGet);
VELLUM_WORD_TABLE(optionGraphicsMode);
VELLUM_WORD_TABLE(optionViewerPreference); // flag set
VELLUM_WORD_TABLE(optionPermission);       // flag set
VELLUM_WORD_TABLE(optionCompressionMode);  // one word, not a set

#undef VELLUM_WORD_TABLE

// Word to value: exact word or unique prefix, matched under the name
// "parameter". TCL_ERROR leaves Tcl's bad/ambiguous message; out untouched.
int hpdf_GetEnumFromStringObj(Tcl_Interp *interp, const char *const *words, const int32_t *values,
                              Tcl_Obj *valueObj, int32_t *out);

// Value to word: 0 and a new (zero-reference) string value, or 1 when the
// value has no word. Never touches the interpreter result.
int hpdf_GetStringObjFromEnum(Tcl_Interp *interp, const char *const *words, const int32_t *values,
                              int32_t value, Tcl_Obj **out);

// List of words (matched under the name "flags") to the OR of their values.
int hpdf_GetFlagsFromListObj(Tcl_Interp *interp, const char *const *words, const int32_t *values,
                             Tcl_Obj *listObj, int32_t *out);

// Flag set to a new list of every word (in table order) sharing a bit with
// flags. Returns 0.
int hpdf_GetListObjFromFlags(Tcl_Interp *interp, const char *const *words, const int32_t *values,
                             int32_t flags, Tcl_Obj **out);

#endif
