// Table-driven object commands.
//
// Every object command is a table of subcommand rows and one call to
// hpdf_DispatchSubCmd. A row (lumo::SubCmd, include/lumo/dispatch.h) names
// the subcommand, its handler, the range of word counts (every word, the
// command and the subcommand included) and the argument summary of its
// wrong-number-of-arguments message (nullptr when it takes none). Most handlers need no code:
// hpdf_Call<Fn, Result, Args...> converts each argument with its Args kind (left to right, the
// first failure ends the call before libharu is reached), calls the libharu function Fn with the
// record's handle first, checks the document's error state and sets the result with Result.
// Hand-written handlers take an hpdf_CallCtx and use the same building blocks.
//
//   static const hpdf_SubCmd pageSubCmds[] = {
//       {"setWidth", hpdf_Call<HPDF_Page_SetWidth, hpdf_ResNone, hpdf_ArgReal>,
//        3, 3, "width"},
//       {"setSize",
//        hpdf_Call<HPDF_Page_SetSize, hpdf_ResNone,
//                  hpdf_ArgWord<optionPageSizesString, optionPageSizesEnum>,
//                  hpdf_ArgWord<optionPageDirectionString, optionPageDirectionEnum>>,
//        4, 4, "size direction"},
//       {"getWidth", hpdf_Call<HPDF_Page_GetWidth, hpdf_ResReal>, 2, 2, nullptr},
//       {"getLineJoin",
//        hpdf_Call<HPDF_Page_GetLineJoin,
//                  hpdf_ResWord<optionLineJoinString, optionLineJoinEnum, unknownLineJoin>>,
//        2, 2, nullptr},
//       {"createDestination",
//        hpdf_Call<HPDF_Page_CreateDestination,
//                  hpdf_ResNewObj<HPDF_OBJ_DESTINATION, noDestination>>,
//        2, 2, nullptr},
//       {"measureText", PageMeasureTextCmd, 5, 6, "text width wordwrap ?realwidthName?"},
//       {nullptr, nullptr, 0, 0, nullptr}   // end of table
//   };
//   // with, at namespace scope (messages are template arguments):
//   //   static constexpr char unknownLineJoin[] = "unknown line join type.";
//
//   int hpdf_PageObjCmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
//   {
//       return hpdf_DispatchSubCmd(pageSubCmds, cd, interp, objc, objv);
//   }
//
// Object arguments are hpdf_ArgSameDocObj and hpdf_ArgOptSameDocObj from
// vellum_page_args.h: libharu keeps and follows the objects it is given (an
// open action's destination, an outline's encoder, a page's font), so they
// must come from the invoked record's document.
//
// Variants: hpdf_CallStatus judges failure by the status the call returns
// (destination and annotation commands); hpdf_CallNoCheck never fails (it
// clears any error libharu raised so it cannot leak into the next command).
//
// Hand-written handlers: read arguments with c.arg(i) (nullptr past the
// end) and the hpdf_Arg*::get converters or the vellum_const/vellum_util
// conversions, call libharu, then `if (hpdf_CheckDocError(c.interp, c.obj)
// != TCL_OK) return TCL_ERROR;`. Set named variables last, with
// hpdf_SetVar: a variable trace may run a script that destroys the document,
// so nothing may touch the record or its handle after it. A handler that
// must go on using the record after running scripts holds it with
// Tcl_Preserve/Tcl_Release (records are released with Tcl_EventuallyFree)
// and checks that its token is still set.
//
// The dispatcher runs every handler inside lumo::GuardCommand
// (include/lumo/no_throw.h): no C++ exception crosses into Tcl.
#ifndef VELLUM_TABLE_H
#define VELLUM_TABLE_H

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include <tcl.h>
#include <hpdf.h>

#include <lumo/dispatch.h>

#include "vellum_const.h"
#include "vellum_error.h"
#include "vellum_obj.h"
#include "vellum_util.h"

// One invocation of a subcommand.
struct hpdf_CallCtx {
    Tcl_Interp *interp;
    hpdf_Obj *obj; // the record of the command invoked
    int objc;      // all words: command, subcommand, arguments
    Tcl_Obj *const *objv;
    // File-name arguments read so far and errno right after the libharu
    // call: the detail of a file error's code.
    Tcl_Obj *files[2] = {nullptr, nullptr};
    int savedErrno = 0;

    int nargs() const { return objc - 2; }
    // Argument i (0 = first word after the subcommand); nullptr past the end.
    Tcl_Obj *arg(int i) const { return i + 2 < objc ? objv[i + 2] : nullptr; }
    template <typename H> H handle() const { return static_cast<H>(obj->handle); }
    HPDF_Doc doc() const { return hpdf_ObjDoc(obj); }
};

typedef int hpdf_SubCmdProc(hpdf_CallCtx &c);

// The summary (syntax) is nullptr when the subcommand takes no arguments.
using hpdf_SubCmd = lumo::SubCmd<hpdf_SubCmdProc *>;

// The common frame of every object command: "option ?arg ...?" with fewer
// than two words, index lookup of the subcommand under the name "option",
// the row's argument count check, then the handler.
int hpdf_DispatchSubCmd(const hpdf_SubCmd *table, ClientData clientData, Tcl_Interp *interp,
                        int objc, Tcl_Obj *const objv[]) noexcept;

// True while the interpreter result is the empty value that the dispatcher
// left (cheaper than resetting it again).
inline bool hpdf_ResultIsEmpty(Tcl_Interp *interp)
{
    const Tcl_Obj *result = Tcl_GetObjResult(interp);
    return result->bytes != nullptr && result->length == 0;
}

// Sets a variable in the caller's current scope without error message flags;
// when Tcl cannot set it, the result is emptied and TCL_ERROR returned.
int hpdf_SetVar(Tcl_Interp *interp, Tcl_Obj *nameObj, Tcl_Obj *valueObj);

// ---------------------------------------------------------------------------
// Argument kinds. Each has a Value type, get() that converts one word (or a
// missing word, nullptr, for optional kinds) and pass() that yields what
// libharu takes.

// A Tcl real that libharu writes into the file, narrowed to single
// precision: finite and inside libharu's range (it would clamp the rest).
struct hpdf_ArgReal {
    using Value = double;
    static int get(hpdf_CallCtx &c, Tcl_Obj *o, Value &v)
    {
        return hpdf_GetPdfReal(c.interp, o, &v);
    }
    static HPDF_REAL pass(Value &v) { return static_cast<HPDF_REAL>(v); }
};

// A Tcl real used only for measuring (never written): finite, also in
// single precision.
struct hpdf_ArgMeasureReal {
    using Value = double;
    static int get(hpdf_CallCtx &c, Tcl_Obj *o, Value &v)
    {
        return hpdf_GetMeasureReal(c.interp, o, &v);
    }
    static HPDF_REAL pass(Value &v) { return static_cast<HPDF_REAL>(v); }
};

struct hpdf_ArgInt { // Tcl integer; libharu's parameter type narrows it
    using Value = int;
    static int get(hpdf_CallCtx &c, Tcl_Obj *o, Value &v)
    {
        return Tcl_GetIntFromObj(c.interp, o, &v);
    }
    static int pass(Value &v) { return v; }
};

struct hpdf_ArgBool { // Tcl boolean
    using Value = int;
    static int get(hpdf_CallCtx &c, Tcl_Obj *o, Value &v)
    {
        return Tcl_GetBooleanFromObj(c.interp, o, &v);
    }
    static HPDF_BOOL pass(Value &v) { return v ? HPDF_TRUE : HPDF_FALSE; }
};

// A converted string kept alive until libharu is done with it.
struct hpdf_TextValue {
    hpdf_DString ds;
    const char *ptr = nullptr;
};

struct hpdf_ArgText { // value-to-text rule (byte arrays pass unchanged)
    using Value = hpdf_TextValue;
    static int get(hpdf_CallCtx &, Tcl_Obj *o, Value &v)
    {
        v.ptr = hpdf_TclObjToHpdfText(o, v.ds.get());
        return TCL_OK;
    }
    static const char *pass(Value &v) { return v.ptr; }
};

struct hpdf_ArgOptText { // as hpdf_ArgText; missing gives none
    using Value = hpdf_TextValue;
    static int get(hpdf_CallCtx &c, Tcl_Obj *o, Value &v)
    {
        return o ? hpdf_ArgText::get(c, o, v) : TCL_OK;
    }
    static const char *pass(Value &v) { return v.ptr; }
};

struct hpdf_ArgSysText { // file, font or encoding name: UTF-8 to system encoding
    using Value = hpdf_TextValue;
    static int get(hpdf_CallCtx &, Tcl_Obj *o, Value &v)
    {
        v.ptr = hpdf_TclObjToSystemText(o, v.ds.get());
        return TCL_OK;
    }
    static const char *pass(Value &v) { return v.ptr; }
};

// A file name: refused when it holds a zero character (the C library would
// cut it there), else as hpdf_ArgSysText. Remembered for the detail of a
// file error.
struct hpdf_ArgFileName {
    using Value = hpdf_TextValue;
    static int get(hpdf_CallCtx &c, Tcl_Obj *o, Value &v);
    static const char *pass(Value &v) { return v.ptr; }
};

struct hpdf_ArgOptSysText { // as hpdf_ArgSysText; missing or empty gives none
    using Value = hpdf_TextValue;
    static int get(hpdf_CallCtx &c, Tcl_Obj *o, Value &v)
    {
        if (o == nullptr || Tcl_GetCharLength(o) == 0) return TCL_OK;
        return hpdf_ArgSysText::get(c, o, v);
    }
    static const char *pass(Value &v) { return v.ptr; }
};

struct hpdf_ArgRect { // {left bottom right top}
    using Value = HPDF_Rect;
    static int get(hpdf_CallCtx &c, Tcl_Obj *o, Value &v)
    {
        return hpdf_TclListToHpdfRect(c.interp, "rect", o, &v);
    }
    static HPDF_Rect pass(Value &v) { return v; }
};

template <const char *const *Words, const int32_t *Values>
struct hpdf_ArgWord { // one word of a table
    using Value = int32_t;
    static int get(hpdf_CallCtx &c, Tcl_Obj *o, Value &v)
    {
        return hpdf_GetEnumFromStringObj(c.interp, Words, Values, o, &v);
    }
    static int32_t pass(Value &v) { return v; }
};

template <const char *const *Words, const int32_t *Values>
struct hpdf_ArgFlags { // list of words of a flag table
    using Value = int32_t;
    static int get(hpdf_CallCtx &c, Tcl_Obj *o, Value &v)
    {
        return hpdf_GetFlagsFromListObj(c.interp, Words, Values, o, &v);
    }
    static HPDF_UINT pass(Value &v) { return static_cast<HPDF_UINT>(v); }
};

// ---------------------------------------------------------------------------
// Result kinds: set(c, value) turns libharu's answer into the Tcl result.

// No result: an empty one, even if libharu reported and then cleared an
// error inside the call.
struct hpdf_ResNone {
    template <typename R> static int set(hpdf_CallCtx &c, const R &) { return set(c); }
    static int set(hpdf_CallCtx &c)
    {
        // The dispatcher started with an empty result; most calls leave it so.
        if (!hpdf_ResultIsEmpty(c.interp)) Tcl_ResetResult(c.interp);
        return TCL_OK;
    }
};

struct hpdf_ResReal {
    static int set(hpdf_CallCtx &c, double r)
    {
        Tcl_SetObjResult(c.interp, Tcl_NewDoubleObj(r));
        return TCL_OK;
    }
};

struct hpdf_ResInt {
    template <typename R> static int set(hpdf_CallCtx &c, R r)
    {
        Tcl_SetObjResult(c.interp, Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(r)));
        return TCL_OK;
    }
};

// A list of reals from consecutive HPDF_REAL members of a libharu record
// (point, matrix, RGB and CMYK colours).
Tcl_Obj *hpdf_NewRealListObj(const HPDF_REAL *values, int count);

struct hpdf_ResPoint {
    static int set(hpdf_CallCtx &c, const HPDF_Point &p)
    {
        const HPDF_REAL v[2] = {p.x, p.y};
        Tcl_SetObjResult(c.interp, hpdf_NewRealListObj(v, 2));
        return TCL_OK;
    }
};

struct hpdf_ResMatrix {
    static int set(hpdf_CallCtx &c, const HPDF_TransMatrix &m)
    {
        const HPDF_REAL v[6] = {m.a, m.b, m.c, m.d, m.x, m.y};
        Tcl_SetObjResult(c.interp, hpdf_NewRealListObj(v, 6));
        return TCL_OK;
    }
};

struct hpdf_ResRGB {
    static int set(hpdf_CallCtx &c, const HPDF_RGBColor &k)
    {
        const HPDF_REAL v[3] = {k.r, k.g, k.b};
        Tcl_SetObjResult(c.interp, hpdf_NewRealListObj(v, 3));
        return TCL_OK;
    }
};

struct hpdf_ResCMYK {
    static int set(hpdf_CallCtx &c, const HPDF_CMYKColor &k)
    {
        const HPDF_REAL v[4] = {k.c, k.m, k.y, k.k};
        Tcl_SetObjResult(c.interp, hpdf_NewRealListObj(v, 4));
        return TCL_OK;
    }
};

// The word of a value; a value without a word fails with Msg appended.
int hpdf_SetWordResult(hpdf_CallCtx &c, const char *const *words, const int32_t *values,
                       int32_t value, const char *unknownMsg);

template <const char *const *Words, const int32_t *Values, const char *UnknownMsg>
struct hpdf_ResWord {
    template <typename R> static int set(hpdf_CallCtx &c, R r)
    {
        return hpdf_SetWordResult(c, Words, Values, static_cast<int32_t>(r), UnknownMsg);
    }
};

template <const char *const *Words, const int32_t *Values> struct hpdf_ResFlags {
    template <typename R> static int set(hpdf_CallCtx &c, R r)
    {
        Tcl_Obj *list = nullptr;
        hpdf_GetListObjFromFlags(c.interp, Words, Values, static_cast<int32_t>(r), &list);
        Tcl_SetObjResult(c.interp, list);
        return TCL_OK;
    }
};

// A text from libharu converted from the system encoding; none gives "".
struct hpdf_ResSysText {
    static int set(hpdf_CallCtx &c, const char *r)
    {
        Tcl_SetObjResult(c.interp, hpdf_SystemTextToTclObj(r));
        return TCL_OK;
    }
};

// A name from libharu taken byte for byte; none gives "".
struct hpdf_ResBytesText {
    static int set(hpdf_CallCtx &c, const char *r);
};

// Registers the returned object as a child of the invoked record. With
// FailMsg, a null handle fails with that text as the whole result; without,
// whatever libharu returned is registered.
int hpdf_SetNewObjResult(hpdf_CallCtx &c, hpdf_ObjType kind, void *handle, const char *failMsg);

template <hpdf_ObjType Kind, const char *FailMsg = nullptr> struct hpdf_ResNewObj {
    template <typename R> static int set(hpdf_CallCtx &c, R r)
    {
        return hpdf_SetNewObjResult(c, Kind, static_cast<void *>(r), FailMsg);
    }
};

// ---------------------------------------------------------------------------
// Failure checks after the call.

// As hpdf_CheckDocError; a file error's code also names the file and the
// system's reason.
int hpdf_CheckCallError(hpdf_CallCtx &c);

// Adds {file: reason} to the error code of a file error.
void hpdf_SetFileErrorDetail(hpdf_CallCtx &c, HPDF_STATUS code);

struct hpdf_CheckDoc { // the document's error code decides
    template <typename R> static int check(hpdf_CallCtx &c, const R &)
    {
        return hpdf_CheckCallError(c);
    }
    static int check(hpdf_CallCtx &c) { return hpdf_CheckCallError(c); }
};

struct hpdf_CheckReturned { // the returned status decides
    static int check(hpdf_CallCtx &c, HPDF_STATUS status)
    {
        return hpdf_CheckStatus(c.interp, c.obj, status);
    }
};

// Never fails: an error raised anyway is cleared, message included.
void hpdf_ClearDocError(hpdf_CallCtx &c);

struct hpdf_CheckNone {
    template <typename R> static int check(hpdf_CallCtx &c, const R &)
    {
        hpdf_ClearDocError(c);
        return TCL_OK;
    }
    static int check(hpdf_CallCtx &c)
    {
        hpdf_ClearDocError(c);
        return TCL_OK;
    }
};

namespace hpdf_detail
{

template <typename F> struct FnTraits;
template <typename R, typename H, typename... P> struct FnTraits<R (*)(H, P...)> {
    using Ret = R;
    using Handle = H;
    using Params = std::tuple<P...>;
    static constexpr std::size_t arity = sizeof...(P);
};

template <auto Fn, typename Check, typename Result, typename... Args, std::size_t... I>
int Invoke(hpdf_CallCtx &c, std::index_sequence<I...>)
{
    using T = FnTraits<decltype(Fn)>;
    static_assert(sizeof...(Args) == T::arity, "one argument kind per libharu parameter");
    std::tuple<typename Args::Value...> vals;
    if (!((Args::get(c, c.arg(static_cast<int>(I)), std::get<I>(vals)) == TCL_OK) && ...)) {
        return TCL_ERROR;
    }
    auto handle = static_cast<typename T::Handle>(c.obj->handle);
    errno = 0;
    if constexpr (std::is_void_v<typename T::Ret>) {
        Fn(handle, static_cast<std::tuple_element_t<I, typename T::Params>>(
                       Args::pass(std::get<I>(vals)))...);
        c.savedErrno = errno;
        if (Check::check(c) != TCL_OK) return TCL_ERROR;
        return Result::set(c);
    } else {
        typename T::Ret r = Fn(handle, static_cast<std::tuple_element_t<I, typename T::Params>>(
                                           Args::pass(std::get<I>(vals)))...);
        c.savedErrno = errno;
        if (Check::check(c, r) != TCL_OK) return TCL_ERROR;
        return Result::set(c, r);
    }
}

} // namespace hpdf_detail

// Converts the arguments, calls Fn(handle, args...), reads the document's
// error state, sets the result.
template <auto Fn, typename Result = hpdf_ResNone, typename... Args> int hpdf_Call(hpdf_CallCtx &c)
{
    return hpdf_detail::Invoke<Fn, hpdf_CheckDoc, Result, Args...>(
        c, std::index_sequence_for<Args...>{});
}

// As hpdf_Call, but the status Fn returns decides failure.
template <auto Fn, typename... Args> int hpdf_CallStatus(hpdf_CallCtx &c)
{
    return hpdf_detail::Invoke<Fn, hpdf_CheckReturned, hpdf_ResNone, Args...>(
        c, std::index_sequence_for<Args...>{});
}

// As hpdf_Call for calls that never fail.
template <auto Fn, typename Result = hpdf_ResNone, typename... Args>
int hpdf_CallNoCheck(hpdf_CallCtx &c)
{
    return hpdf_detail::Invoke<Fn, hpdf_CheckNone, Result, Args...>(
        c, std::index_sequence_for<Args...>{});
}

#endif
