// The page object command: libharu's whole page interface, one table row per
// subcommand. Most rows are plain hpdf_Call rows; the few whose arguments or
// results do not fit one conversion each (dash patterns, measured texts,
// variables to fill) have small handlers below.
#include "vellum_objcmds.h"
#include "vellum_page_args.h"
#include "vellum_table.h"

namespace
{

// Messages for the creation subcommands: the destination, link and uri ones are template arguments
// of hpdf_ResNewObj in the table, and noTextAnnot goes to hpdf_SetNewObjResult; as constexpr
// arrays they can serve as template arguments.
constexpr char noDestination[] = "hpdf page failed to create destination";
constexpr char noTextAnnot[] = "hpdf page failed to create text annotation";
constexpr char noLinkAnnot[] = "hpdf page failed to create link annotation";
constexpr char noUriAnnot[] = "hpdf page failed to create uri annotation";
// Messages given as the third argument of the hpdf_ResWord result kinds below, one for each piece
// of state that a getter reports as a word.
constexpr char unknownGMode[] = "unknown graphics mode.";
constexpr char unknownLineJoin[] = "unknown line join type.";
constexpr char unknownRenderingMode[] = "unknown text rendering mode.";
constexpr char unknownColorSpace[] = "unknown color space.";

using Real = hpdf_ArgReal;
using Text = hpdf_ArgPageText;
using Rect = hpdf_ArgRect;
using ArgSize = hpdf_ArgWord<optionPageSizesString, optionPageSizesEnum>;
using ArgDirection = hpdf_ArgWord<optionPageDirectionString, optionPageDirectionEnum>;
using ArgLineCap = hpdf_ArgWord<optionLineCapString, optionLineCapEnum>;
using ArgLineJoin = hpdf_ArgWord<optionLineJoinString, optionLineJoinEnum>;
using ArgRenderingMode = hpdf_ArgWord<optionTextRenderingModeString, optionTextRenderingModeEnum>;
using ArgAlignment = hpdf_ArgWord<optionTextAlignmentString, optionTextAlignmentEnum>;
using ArgTransition = hpdf_ArgWord<optionTransitionStyleString, optionTransitionStyleEnum>;
using ArgDestination = hpdf_ArgSameDocObj<HPDF_OBJ_DESTINATION>;
using ArgEncoder = hpdf_ArgOptSameDocObj<HPDF_OBJ_ENCODER>;
using ArgFont = hpdf_ArgSameDocObj<HPDF_OBJ_FONT>;
using ArgImage = hpdf_ArgSameDocObj<HPDF_OBJ_IMAGE>;
using ArgExtGState = hpdf_ArgSameDocObj<HPDF_OBJ_EXTGSTATE>;

using ResGMode = hpdf_ResWord<optionGraphicsModeString, optionGraphicsModeEnum, unknownGMode>;
using ResLineJoin = hpdf_ResWord<optionLineJoinString, optionLineJoinEnum, unknownLineJoin>;
using ResRenderingMode =
    hpdf_ResWord<optionTextRenderingModeString, optionTextRenderingModeEnum, unknownRenderingMode>;
using ResColorSpace = hpdf_ResWord<optionColorSpaceString, optionColorSpaceEnum, unknownColorSpace>;

// {pattern phase}: the pattern's elements in order (empty for a solid line).
struct ResDash {
    // Builds a two-element list whose first element is itself a list, so an empty pattern still
    // keeps its place: a solid line reads as {} followed by its phase.
    static int set(hpdf_CallCtx &c, const HPDF_DashMode &dash)
    {
        Tcl_Obj *pattern = Tcl_NewListObj(0, nullptr);
        // HPDF_DashMode stores the pattern in an array of eight, so the count is capped there;
        // pattern 3 7 2 with phase 5 gives the list {3 7 2} 5.
        const HPDF_UINT count = dash.num_ptn < 8 ? dash.num_ptn : 8;
        for (HPDF_UINT i = 0; i < count; ++i) {
            // A null interpreter is enough here: appending to a fresh, unshared list object cannot
            // fail.
            Tcl_ListObjAppendElement(nullptr, pattern, Tcl_NewIntObj(dash.ptn[i]));
        }
        // The new list takes its own references to both elements, so nothing needs releasing here.
        Tcl_Obj *pair[2] = {pattern, Tcl_NewWideIntObj(dash.phase)};
        Tcl_SetObjResult(c.interp, Tcl_NewListObj(2, pair));
        return TCL_OK;
    }
};

// The libharu page behind the invoked record; the handlers below use it for every libharu call and
// state query.
HPDF_Page PageOf(hpdf_CallCtx &c)
{
    return c.handle<HPDF_Page>();
}

// Up to eight 16-bit pattern elements (the rest of a longer list is
// ignored), then the phase; an empty list sets a solid line.
int SetDashCmd(hpdf_CallCtx &c)
{
    Tcl_Obj **elems = nullptr;
    int count = 0;
    // A word that is not a list fails here before anything is drawn; an empty list gives a count
    // of 0.
    if (Tcl_ListObjGetElements(c.interp, c.arg(0), &count, &elems) != TCL_OK) return TCL_ERROR;
    // Only the first eight elements are read, so a list of ten numbers sets a pattern of eight and
    // the last two words are never parsed.
    if (count > 8) count = 8;
    // Zero-filled so the unused tail of the array is defined when fewer than eight elements are
    // given.
    HPDF_UINT16 pattern[8] = {0};
    for (int i = 0; i < count; ++i) {
        int value = 0;
        if (Tcl_GetIntFromObj(c.interp, elems[i], &value) != TCL_OK) return TCL_ERROR;
        // Each element keeps only its low 16 bits: 70000 becomes 4464 and -1 becomes 65535.
        pattern[i] = static_cast<HPDF_UINT16>(static_cast<unsigned>(value));
    }
    int phase = 0;
    if (Tcl_GetIntFromObj(c.interp, c.arg(1), &phase) != TCL_OK) return TCL_ERROR;
    // An empty list passes a null pattern with count 0, which libharu takes as a solid line.
    HPDF_Page_SetDash(PageOf(c), count > 0 ? pattern : nullptr, static_cast<HPDF_UINT>(count),
                      static_cast<HPDF_UINT>(phase));
    // The return of HPDF_Page_SetDash is dropped; the failure is read back from the document
    // instead and turned into the command's status.
    return hpdf_CheckDocError(c.interp, c.obj);
}

// libharu's own '"' operator writes the two spacings inside the string
// operand, which corrupts the content stream. Tw, Tc and "'" are the
// operator's definition. Outside a text object or without a font, "'" alone
// raises libharu's error before anything is written.
HPDF_STATUS ShowTextNextLineEx(HPDF_Page page, HPDF_REAL wordSpace, HPDF_REAL charSpace,
                               const char *text)
{
    // Both spacings are written only when the quote operator will succeed, so a call in the wrong
    // state leaves no stray Tw or Tc in the content stream.
    if (HPDF_Page_GetGMode(page) == HPDF_GMODE_TEXT_OBJECT &&
        HPDF_Page_GetCurrentFont(page) != nullptr) {
        HPDF_STATUS status = HPDF_Page_SetWordSpace(page, wordSpace);
        // The character spacing is tried only after the word spacing succeeded, and the first
        // failing status is returned without showing the text.
        if (status == HPDF_OK) status = HPDF_Page_SetCharSpace(page, charSpace);
        if (status != HPDF_OK) return status;
    }
    return HPDF_Page_ShowTextNextLine(page, text);
}

// libharu writes the points it computes as it writes the arguments: a
// shape's extent must stay inside the range of reals in the file too.
int CheckExtent(hpdf_CallCtx &c, const double *centre, const double *radius)
{
    // Indexed by axis * 2 + side: axis 0 is x, with side 0 the left edge, and axis 1 is y, with
    // side 0 the bottom edge.
    static const char *const edges[4] = {"left edge", "right edge", "bottom edge", "top edge"};
    for (int axis = 0; axis < 2; ++axis) {
        for (int side = 0; side < 2; ++side) {
            // For centre (100, 50) and radii (30, 20) the four edges checked are 70, 130, 30 and
            // 70, each reported under its own name.
            const double edge = centre[axis] + (side == 0 ? -radius[axis] : radius[axis]);
            if (hpdf_CheckPdfReal(c.interp, edges[axis * 2 + side], edge) != TCL_OK)
                return TCL_ERROR;
        }
    }
    return TCL_OK;
}

// circle x y ray, arc x y ray ang1 ang2: the extent of the circle.
template <int Reals, auto Fn, typename... Args> int RoundShapeCmd(hpdf_CallCtx &c)
{
    // Only the leading Reals words are read here: circle and arc need x, y and the ray, ellipse
    // also the y ray; the angles of arc are left to hpdf_Call.
    double v[Reals] = {};
    for (int i = 0; i < Reals; ++i) {
        if (Real::get(c, c.arg(i), v[i]) != TCL_OK) return TCL_ERROR;
    }
    const double centre[2] = {v[0], v[1]};
    // A circle or arc uses its one ray on both axes; an ellipse 10 20 5 8 gives x edges 5 and 15
    // and y edges 12 and 28.
    const double radius[2] = {v[2], Reals == 4 ? v[3] : v[2]};
    if (CheckExtent(c, centre, radius) != TCL_OK) return TCL_ERROR;
    // hpdf_Call converts every word again, angles included, and makes the libharu call; this pass
    // only rejects a shape whose edges the file cannot hold.
    return hpdf_Call<Fn, hpdf_ResNone, Args...>(c);
}

// libharu turns an absolute text position into a move relative to the text
// matrix, in single precision; that move is written, so it must be a real
// the file can hold (a singular text matrix gives none).
int CheckTextMove(hpdf_CallCtx &c, double x, double y)
{
    // The text matrix in effect now: libharu computes the relative move from it, so the check must
    // use the same matrix.
    const HPDF_TransMatrix m = HPDF_Page_GetTextMatrix(PageOf(c));
    // Narrowed before solving, so that the arithmetic below rounds in single precision and the
    // checked move is the one written.
    const HPDF_REAL xa = static_cast<HPDF_REAL>(x), ya = static_cast<HPDF_REAL>(y);
    HPDF_REAL rx = 0, ry = 0;
    // With a equal to zero the x equation holds only c * ry, so ry comes straight from x and rx
    // then from y.
    if (m.a == 0) {
        rx = (ya - m.y - (xa - m.x) * m.d / m.c) / m.b;
        ry = (xa - m.x) / m.c;
    } else {
        // Otherwise rx is eliminated first: for matrix 1 0 0 1 50 100 and target (80, 130), yy is
        // 30 and rx is 30, a move of (30, 30).
        const HPDF_REAL yy = (ya - m.y - (xa - m.x) * m.b / m.a) / (m.d - m.c * m.b / m.a);
        rx = (xa - m.x - yy * m.c) / m.a;
        ry = yy;
    }
    // Both components are checked, and the first one out of range sets the error message.
    if (hpdf_CheckPdfReal(c.interp, "the text move in x", rx) != TCL_OK ||
        hpdf_CheckPdfReal(c.interp, "the text move in y", ry) != TCL_OK) {
        return TCL_ERROR;
    }
    return TCL_OK;
}

// textOut xpos ypos text
int TextOutCmd(hpdf_CallCtx &c)
{
    double xy[2] = {0, 0};
    // Both coordinates are parsed before the text, so a bad number is reported before the text is
    // encoded.
    if (Real::get(c, c.arg(0), xy[0]) != TCL_OK || Real::get(c, c.arg(1), xy[1]) != TCL_OK) {
        return TCL_ERROR;
    }
    hpdf_TextValue text;
    // The text is encoded for the page's current font, so the bytes passed to libharu match what
    // that font draws.
    if (Text::get(c, c.arg(2), text) != TCL_OK) return TCL_ERROR;
    // Outside a text object libharu refuses the call before moving.
    if (HPDF_Page_GetGMode(PageOf(c)) == HPDF_GMODE_TEXT_OBJECT &&
        CheckTextMove(c, xy[0], xy[1]) != TCL_OK) {
        return TCL_ERROR;
    }
    // The return status is ignored; errors are read back from the document, as in SetDashCmd.
    HPDF_Page_TextOut(PageOf(c), Real::pass(xy[0]), Real::pass(xy[1]), text.ptr);
    return hpdf_CheckDocError(c.interp, c.obj);
}

// The result counts characters of the script's string, not bytes: libharu
// tells how many bytes of the converted text fit.
int MeasureTextCmd(hpdf_CallCtx &c)
{
    hpdf_TextValue text;
    Real::Value width = 0;
    hpdf_ArgBool::Value wordwrap = 0;
    // The width goes through hpdf_ArgMeasureReal rather than Real, and all three values are parsed
    // before libharu is called.
    if (Text::get(c, c.arg(0), text) != TCL_OK ||
        hpdf_ArgMeasureReal::get(c, c.arg(1), width) != TCL_OK ||
        hpdf_ArgBool::get(c, c.arg(2), wordwrap) != TCL_OK) {
        return TCL_ERROR;
    }
    // c.arg gives null for the absent optional word, and libharu is then passed no pointer for the
    // real width.
    Tcl_Obj *realWidthName = c.arg(3);
    HPDF_REAL realWidth = 0;
    const HPDF_UINT fit =
        HPDF_Page_MeasureText(PageOf(c), text.ptr, Real::pass(width), hpdf_ArgBool::pass(wordwrap),
                              realWidthName != nullptr ? &realWidth : nullptr);
    // A libharu error returns here, before any variable is set, so a failed measure leaves the
    // named variable untouched.
    if (hpdf_CheckDocError(c.interp, c.obj) != TCL_OK) return TCL_ERROR;
    hpdf_TextCodec codec;
    // The codec is set from the same current font that encoded the text, so it splits the bytes
    // the way the encoding produced them.
    codec.setFont(HPDF_Page_GetCurrentFont(PageOf(c)));
    // fit counts bytes of the encoded text; charCount maps them back to characters, so two-byte
    // characters filling six bytes give 3.
    const int chars = codec.charCount(text.ptr, static_cast<int>(fit));
    // The variable is written only when its name was given, and a failing write ends the command
    // with that error.
    if (realWidthName != nullptr &&
        hpdf_SetVar(c.interp, realWidthName, Tcl_NewDoubleObj(realWidth)) != TCL_OK) {
        return TCL_ERROR;
    }
    // The character count becomes the result only after the variable has been set.
    Tcl_SetObjResult(c.interp, Tcl_NewIntObj(chars));
    return TCL_OK;
}

// A text that does not fit is no error; the optional variable receives the
// number of characters placed.
int TextRectCmd(hpdf_CallCtx &c)
{
    // In argument order: left, top, right, bottom.
    hpdf_ArgReal::Value edges[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        if (Real::get(c, c.arg(i), edges[i]) != TCL_OK) return TCL_ERROR;
    }
    hpdf_TextValue text;
    int32_t align = 0;
    // The alignment word is mapped through the text alignment table and passed to libharu as
    // HPDF_TextAlignment.
    if (Text::get(c, c.arg(4), text) != TCL_OK || ArgAlignment::get(c, c.arg(5), align) != TCL_OK) {
        return TCL_ERROR;
    }
    // Each line starts with a move to an absolute position at the left edge.
    if (HPDF_Page_GetGMode(PageOf(c)) == HPDF_GMODE_TEXT_OBJECT &&
        (CheckTextMove(c, edges[0], edges[1]) != TCL_OK ||
         CheckTextMove(c, edges[2], edges[3]) != TCL_OK)) {
        return TCL_ERROR;
    }
    Tcl_Obj *lenName = c.arg(6);
    // Stays 0 when no variable was named, since libharu is then passed no pointer.
    HPDF_UINT placed = 0;
    HPDF_Page_TextRect(PageOf(c), Real::pass(edges[0]), Real::pass(edges[1]), Real::pass(edges[2]),
                       Real::pass(edges[3]), text.ptr, static_cast<HPDF_TextAlignment>(align),
                       lenName != nullptr ? &placed : nullptr);
    hpdf_TextCodec codec;
    codec.setFont(HPDF_Page_GetCurrentFont(PageOf(c)));
    // Converting the placed bytes to characters is skipped when no variable wants the count.
    const int chars = lenName != nullptr ? codec.charCount(text.ptr, static_cast<int>(placed)) : 0;
    // The error check comes after the count but before the variable is written, so a failed call
    // sets nothing.
    if (hpdf_CheckDocError(c.interp, c.obj) != TCL_OK) return TCL_ERROR;
    // With a variable named, the status of writing it becomes the command's status.
    if (lenName != nullptr) return hpdf_SetVar(c.interp, lenName, Tcl_NewIntObj(chars));
    return TCL_OK;
}

// createTextAnnot rect text ?encoder?: the text in the encoder's encoding,
// PDFDocEncoding without one.
int CreateTextAnnotCmd(hpdf_CallCtx &c)
{
    HPDF_Rect rect;
    // The encoder is the optional third word; a missing or empty word leaves it null, which
    // selects PDFDocEncoding.
    ArgEncoder::Value encoder = nullptr;
    if (Rect::get(c, c.arg(0), rect) != TCL_OK || ArgEncoder::get(c, c.arg(2), encoder) != TCL_OK) {
        return TCL_ERROR;
    }
    hpdf_TextCodec codec;
    // The codec is given the very encoder that libharu receives below, so the bytes encoded here
    // are read in that encoding.
    codec.setEncoder(static_cast<HPDF_Encoder>(encoder));
    hpdf_TextValue text;
    // The text is encoded straight into the buffer; text.ptr is not set here, and the buffer's
    // value is passed to libharu instead.
    if (codec.encode(c.interp, c.arg(1), text.ds.get()) != TCL_OK) return TCL_ERROR;
    HPDF_Annotation annot = HPDF_Page_CreateTextAnnot(PageOf(c), rect, text.ds.value(),
                                                      static_cast<HPDF_Encoder>(encoder));
    // An error recorded by libharu stops the command before an annotation command is created.
    if (hpdf_CheckDocError(c.interp, c.obj) != TCL_OK) return TCL_ERROR;
    // hpdf_SetNewObjResult registers the annotation as a new object command and leaves its name in
    // the result, with noTextAnnot for a missing annotation.
    return hpdf_SetNewObjResult(c, HPDF_OBJ_ANNOTATION, annot, noTextAnnot);
}

// Word counts include the page command and the subcommand, so 3, 3 takes one argument and
// textRect's 8, 9 takes six or seven; rows with a null summary take none, and the null row ends
// the table.
const hpdf_SubCmd pageSubCmds[] = {
    {"setWidth", hpdf_Call<HPDF_Page_SetWidth, hpdf_ResNone, Real>, 3, 3, "width"},
    {"setHeight", hpdf_Call<HPDF_Page_SetHeight, hpdf_ResNone, Real>, 3, 3, "height"},
    {"setSize", hpdf_Call<HPDF_Page_SetSize, hpdf_ResNone, ArgSize, ArgDirection>, 4, 4,
     "size direction"},
    {"setRotate", hpdf_Call<HPDF_Page_SetRotate, hpdf_ResNone, hpdf_ArgLow16>, 3, 3, "angle"},
    {"createDestination",
     hpdf_Call<HPDF_Page_CreateDestination, hpdf_ResNewObj<HPDF_OBJ_DESTINATION, noDestination>>, 2,
     2, nullptr},
    {"createTextAnnot", CreateTextAnnotCmd, 4, 5, "rect text ?encoder?"},
    {"createLinkAnnot",
     hpdf_Call<HPDF_Page_CreateLinkAnnot, hpdf_ResNewObj<HPDF_OBJ_ANNOTATION, noLinkAnnot>, Rect,
               ArgDestination>,
     4, 4, "rect hpdfDestinationObj"},
    {"createURILinkAnnot",
     hpdf_Call<HPDF_Page_CreateURILinkAnnot, hpdf_ResNewObj<HPDF_OBJ_ANNOTATION, noUriAnnot>, Rect,
               hpdf_ArgUri>,
     4, 4, "rect uri"},
    {"textWidth", hpdf_Call<HPDF_Page_TextWidth, hpdf_ResReal, Text>, 3, 3, "text"},
    {"measureText", MeasureTextCmd, 5, 6, "text width wordwrap ?realwidthName?"},
    {"getWidth", hpdf_Call<HPDF_Page_GetWidth, hpdf_ResReal>, 2, 2, nullptr},
    {"getHeight", hpdf_Call<HPDF_Page_GetHeight, hpdf_ResReal>, 2, 2, nullptr},
    {"getGMode", hpdf_Call<HPDF_Page_GetGMode, ResGMode>, 2, 2, nullptr},
    {"getCurrentPos", hpdf_Call<HPDF_Page_GetCurrentPos, hpdf_ResPoint>, 2, 2, nullptr},
    {"getCurrentPos2", hpdf_PointToVarCmd<HPDF_Page_GetCurrentPos2>, 3, 3, "posName"},
    {"getCurrentTextPos", hpdf_Call<HPDF_Page_GetCurrentTextPos, hpdf_ResPoint>, 2, 2, nullptr},
    {"getCurrentTextPos2", hpdf_PointToVarCmd<HPDF_Page_GetCurrentTextPos2>, 3, 3, "posName"},
    {"getCurrentFont", hpdf_Call<HPDF_Page_GetCurrentFont, hpdf_ResNewObj<HPDF_OBJ_FONT>>, 2, 2,
     nullptr},
    {"getCurrentFontSize", hpdf_Call<HPDF_Page_GetCurrentFontSize, hpdf_ResReal>, 2, 2, nullptr},
    {"getTransMatrix", hpdf_Call<HPDF_Page_GetTransMatrix, hpdf_ResMatrix>, 2, 2, nullptr},
    {"getLineWidth", hpdf_Call<HPDF_Page_GetLineWidth, hpdf_ResReal>, 2, 2, nullptr},
    {"getLineCap", hpdf_Call<HPDF_Page_GetLineCap, hpdf_ResReal>, 2, 2, nullptr},
    {"getLineJoin", hpdf_Call<HPDF_Page_GetLineJoin, ResLineJoin>, 2, 2, nullptr},
    {"getMiterLimit", hpdf_Call<HPDF_Page_GetMiterLimit, hpdf_ResReal>, 2, 2, nullptr},
    {"getDash", hpdf_Call<HPDF_Page_GetDash, ResDash>, 2, 2, nullptr},
    {"getFlat", hpdf_Call<HPDF_Page_GetFlat, hpdf_ResReal>, 2, 2, nullptr},
    {"getCharSpace", hpdf_Call<HPDF_Page_GetCharSpace, hpdf_ResReal>, 2, 2, nullptr},
    {"getWordSpace", hpdf_Call<HPDF_Page_GetWordSpace, hpdf_ResReal>, 2, 2, nullptr},
    {"getHorizontalScalling", hpdf_Call<HPDF_Page_GetHorizontalScalling, hpdf_ResReal>, 2, 2,
     nullptr},
    {"getTextLeading", hpdf_Call<HPDF_Page_GetTextLeading, hpdf_ResReal>, 2, 2, nullptr},
    {"getTextRenderingMode", hpdf_Call<HPDF_Page_GetTextRenderingMode, ResRenderingMode>, 2, 2,
     nullptr},
    {"getTextRise", hpdf_Call<HPDF_Page_GetTextRise, hpdf_ResReal>, 2, 2, nullptr},
    {"getRGBFill", hpdf_Call<HPDF_Page_GetRGBFill, hpdf_ResRGB>, 2, 2, nullptr},
    {"getRGBStroke", hpdf_Call<HPDF_Page_GetRGBStroke, hpdf_ResRGB>, 2, 2, nullptr},
    {"getCMYKFill", hpdf_Call<HPDF_Page_GetCMYKFill, hpdf_ResCMYK>, 2, 2, nullptr},
    {"getCMYKStroke", hpdf_Call<HPDF_Page_GetCMYKStroke, hpdf_ResCMYK>, 2, 2, nullptr},
    {"getGrayFill", hpdf_Call<HPDF_Page_GetGrayFill, hpdf_ResReal>, 2, 2, nullptr},
    {"getGrayStroke", hpdf_Call<HPDF_Page_GetGrayStroke, hpdf_ResReal>, 2, 2, nullptr},
    {"getStrokingColorSpace", hpdf_Call<HPDF_Page_GetStrokingColorSpace, ResColorSpace>, 2, 2,
     nullptr},
    {"getFillingColorSpace", hpdf_Call<HPDF_Page_GetFillingColorSpace, ResColorSpace>, 2, 2,
     nullptr},
    {"getTextMatrix", hpdf_Call<HPDF_Page_GetTextMatrix, hpdf_ResMatrix>, 2, 2, nullptr},
    {"getGStateDepth", hpdf_Call<HPDF_Page_GetGStateDepth, hpdf_ResInt>, 2, 2, nullptr},
    {"setLineWidth", hpdf_Call<HPDF_Page_SetLineWidth, hpdf_ResNone, Real>, 3, 3, "width"},
    {"setLineCap", hpdf_Call<HPDF_Page_SetLineCap, hpdf_ResNone, ArgLineCap>, 3, 3, "linecap"},
    {"setLineJoin", hpdf_Call<HPDF_Page_SetLineJoin, hpdf_ResNone, ArgLineJoin>, 3, 3, "linejoin"},
    {"setMiterLimit", hpdf_Call<HPDF_Page_SetMiterLimit, hpdf_ResNone, Real>, 3, 3, "miterlimit"},
    {"setDash", SetDashCmd, 4, 4, "dashlist phase"},
    {"setFlat", hpdf_Call<HPDF_Page_SetFlat, hpdf_ResNone, Real>, 3, 3, "flatness"},
    {"setExtGState", hpdf_Call<HPDF_Page_SetExtGState, hpdf_ResNone, ArgExtGState>, 3, 3,
     "hpdfExtGStateObj"},
    {"gSave", hpdf_Call<HPDF_Page_GSave>, 2, 2, nullptr},
    {"gRestore", hpdf_Call<HPDF_Page_GRestore>, 2, 2, nullptr},
    {"concat", hpdf_Call<HPDF_Page_Concat, hpdf_ResNone, Real, Real, Real, Real, Real, Real>, 8, 8,
     "a b c d x y"},
    {"moveTo", hpdf_Call<HPDF_Page_MoveTo, hpdf_ResNone, Real, Real>, 4, 4, "x y"},
    {"lineTo", hpdf_Call<HPDF_Page_LineTo, hpdf_ResNone, Real, Real>, 4, 4, "x y"},
    {"curveTo", hpdf_Call<HPDF_Page_CurveTo, hpdf_ResNone, Real, Real, Real, Real, Real, Real>, 8,
     8, "x1 y1 x2 y2 x3 y3"},
    {"curveTo2", hpdf_Call<HPDF_Page_CurveTo2, hpdf_ResNone, Real, Real, Real, Real>, 6, 6,
     "x2 y2 x3 y3"},
    {"curveTo3", hpdf_Call<HPDF_Page_CurveTo3, hpdf_ResNone, Real, Real, Real, Real>, 6, 6,
     "x1 y1 x3 y3"},
    {"closePath", hpdf_Call<HPDF_Page_ClosePath>, 2, 2, nullptr},
    {"rectangle", hpdf_Call<HPDF_Page_Rectangle, hpdf_ResNone, Real, Real, Real, Real>, 6, 6,
     "x y width height"},
    {"stroke", hpdf_Call<HPDF_Page_Stroke>, 2, 2, nullptr},
    {"closePathStroke", hpdf_Call<HPDF_Page_ClosePathStroke>, 2, 2, nullptr},
    {"fill", hpdf_Call<HPDF_Page_Fill>, 2, 2, nullptr},
    {"eofill", hpdf_Call<HPDF_Page_Eofill>, 2, 2, nullptr},
    {"fillStroke", hpdf_Call<HPDF_Page_FillStroke>, 2, 2, nullptr},
    {"eofillStroke", hpdf_Call<HPDF_Page_EofillStroke>, 2, 2, nullptr},
    {"closePathFillStroke", hpdf_Call<HPDF_Page_ClosePathFillStroke>, 2, 2, nullptr},
    {"closePathEofillStroke", hpdf_Call<HPDF_Page_ClosePathEofillStroke>, 2, 2, nullptr},
    {"endPath", hpdf_Call<HPDF_Page_EndPath>, 2, 2, nullptr},
    {"clip", hpdf_Call<HPDF_Page_Clip>, 2, 2, nullptr},
    {"eoclip", hpdf_Call<HPDF_Page_Eoclip>, 2, 2, nullptr},
    {"beginText", hpdf_Call<HPDF_Page_BeginText>, 2, 2, nullptr},
    {"endText", hpdf_Call<HPDF_Page_EndText>, 2, 2, nullptr},
    {"setCharSpace", hpdf_Call<HPDF_Page_SetCharSpace, hpdf_ResNone, Real>, 3, 3, "value"},
    {"setWordSpace", hpdf_Call<HPDF_Page_SetWordSpace, hpdf_ResNone, Real>, 3, 3, "value"},
    {"setHorizontalScalling", hpdf_Call<HPDF_Page_SetHorizontalScalling, hpdf_ResNone, Real>, 3, 3,
     "value"},
    {"setTextLeading", hpdf_Call<HPDF_Page_SetTextLeading, hpdf_ResNone, Real>, 3, 3, "value"},
    {"setFontAndSize", hpdf_Call<HPDF_Page_SetFontAndSize, hpdf_ResNone, ArgFont, Real>, 4, 4,
     "hpdfFontObj size"},
    {"setTextRenderingMode",
     hpdf_Call<HPDF_Page_SetTextRenderingMode, hpdf_ResNone, ArgRenderingMode>, 3, 3, "mode"},
    {"setTextRise", hpdf_Call<HPDF_Page_SetTextRise, hpdf_ResNone, Real>, 3, 3, "value"},
    {"moveTextPos", hpdf_Call<HPDF_Page_MoveTextPos, hpdf_ResNone, Real, Real>, 4, 4, "x y"},
    {"moveTextPos2", hpdf_Call<HPDF_Page_MoveTextPos2, hpdf_ResNone, Real, Real>, 4, 4, "x y"},
    {"setTextMatrix",
     hpdf_Call<HPDF_Page_SetTextMatrix, hpdf_ResNone, Real, Real, Real, Real, Real, Real>, 8, 8,
     "a b c d x y"},
    {"moveToNextLine", hpdf_Call<HPDF_Page_MoveToNextLine>, 2, 2, nullptr},
    {"showText", hpdf_Call<HPDF_Page_ShowText, hpdf_ResNone, Text>, 3, 3, "text"},
    {"showTextNextLine", hpdf_Call<HPDF_Page_ShowTextNextLine, hpdf_ResNone, Text>, 3, 3, "text"},
    {"showTextNextLineEx", hpdf_Call<ShowTextNextLineEx, hpdf_ResNone, Real, Real, Text>, 5, 5,
     "wordspace charspace text"},
    {"setGrayFill", hpdf_Call<HPDF_Page_SetGrayFill, hpdf_ResNone, Real>, 3, 3, "gray"},
    {"setGrayStroke", hpdf_Call<HPDF_Page_SetGrayStroke, hpdf_ResNone, Real>, 3, 3, "gray"},
    {"setRGBFill", hpdf_Call<HPDF_Page_SetRGBFill, hpdf_ResNone, Real, Real, Real>, 5, 5, "r g b"},
    {"setRGBStroke", hpdf_Call<HPDF_Page_SetRGBStroke, hpdf_ResNone, Real, Real, Real>, 5, 5,
     "r g b"},
    {"setCMYKFill", hpdf_Call<HPDF_Page_SetCMYKFill, hpdf_ResNone, Real, Real, Real, Real>, 6, 6,
     "c m y k"},
    {"setCMYKStroke", hpdf_Call<HPDF_Page_SetCMYKStroke, hpdf_ResNone, Real, Real, Real, Real>, 6,
     6, "c m y k"},
    {"executeXObject", hpdf_Call<HPDF_Page_ExecuteXObject, hpdf_ResNone, ArgImage>, 3, 3,
     "xobject"},
    {"drawImage", hpdf_Call<HPDF_Page_DrawImage, hpdf_ResNone, ArgImage, Real, Real, Real, Real>, 7,
     7, "image x y width height"},
    {"circle", RoundShapeCmd<3, HPDF_Page_Circle, Real, Real, Real>, 5, 5, "x y ray"},
    {"ellipse", RoundShapeCmd<4, HPDF_Page_Ellipse, Real, Real, Real, Real>, 6, 6, "x y xray yray"},
    {"arc", RoundShapeCmd<3, HPDF_Page_Arc, Real, Real, Real, Real, Real>, 7, 7,
     "x y ray ang1 ang2"},
    {"textOut", TextOutCmd, 5, 5, "xpos ypos text"},
    {"textRect", TextRectCmd, 8, 9, "left top right bottom text align ?len?"},
    {"setSlideShow", hpdf_Call<HPDF_Page_SetSlideShow, hpdf_ResNone, ArgTransition, Real, Real>, 5,
     5, "type disptime transtime"},
    {nullptr, nullptr, 0, 0, nullptr}};

} // namespace

// The handlers reach the page through c.handle and its record through c.obj; clientData is handed
// on unchanged.
int hpdf_PageObjCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                    Tcl_Obj *const objv[]) noexcept
{
    return hpdf_DispatchSubCmd(pageSubCmds, clientData, interp, objc, objv);
}
