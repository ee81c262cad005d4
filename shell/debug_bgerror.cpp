// The replacement of ::tcl::Bgerror: see debug_bgerror.h.
#include "debug_bgerror.h"

#include "debug_engine.h"
#include "debug_frame.h"
#include "error.h"
#include "socket.h"

#include <lumo/no_throw.h>

#include <string>

namespace
{

// A Tcl_Obj reference held for a scope.
class held_obj
{
public:
    explicit held_obj(Tcl_Obj *obj) : obj_(obj)
    {
        if (obj_) Tcl_IncrRefCount(obj_);
    }
    ~held_obj()
    {
        if (obj_) Tcl_DecrRefCount(obj_);
    }
    held_obj(const held_obj &) = delete;
    held_obj &operator=(const held_obj &) = delete;
    Tcl_Obj *get() const { return obj_; }

private:
    Tcl_Obj *obj_;
};

Tcl_Obj *option(Tcl_Obj *options, const char *key)
{
    held_obj name(Tcl_NewStringObj(key, -1));
    Tcl_Obj *value = nullptr;
    if (Tcl_DictObjGet(nullptr, options, name.get(), &value) != TCL_OK) return nullptr;
    return value;
}

// An integer option that must be there, with Tcl's own handler's messages.
int integer_option(Tcl_Interp *interp, Tcl_Obj *options, const char *key, int *value)
{
    Tcl_Obj *found = option(options, key);
    if (!found) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("missing return option \"%s\"", key));
        Tcl_SetErrorCode(interp, "TCL", "ARGUMENT", "MISSING", nullptr);
        return TCL_ERROR;
    }
    return Tcl_GetIntFromObj(interp, found, value);
}

// Checks the words as Tcl's own handler does (a script may call the handler
// itself): a message and return options with an integer -level and -code.
// Gives the completion code those describe; a -level other than 0 is a return.
int check_words(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int *code)
{
    if (objc != 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "msg options");
        return TCL_ERROR;
    }
    int level = 0;
    if (integer_option(interp, objv[2], "-level", &level) != TCL_OK ||
        integer_option(interp, objv[2], "-code", code) != TCL_OK)
        return TCL_ERROR;
    if (level != 0) *code = TCL_RETURN;
    return TCL_OK;
}

// The message, errorInfo and errorCode of one background error, as Tcl's
// own handler derives them from its arguments.
struct background_error {
    std::string message, error_info, error_code;
};

background_error describe(int code, Tcl_Obj *const objv[])
{
    background_error e;
    Tcl_Obj *info = option(objv[2], "-errorinfo");
    Tcl_Obj *error_code = option(objv[2], "-errorcode");
    if (code == TCL_ERROR) {
        e.message = Tcl_GetString(objv[1]);
        e.error_info = info ? Tcl_GetString(info) : e.message;
        e.error_code = error_code ? Tcl_GetString(error_code) : "NONE";
    } else {
        switch (code) {
        case TCL_BREAK:
            e.message = "invoked \"break\" outside of a loop";
            break;
        case TCL_CONTINUE:
            e.message = "invoked \"continue\" outside of a loop";
            break;
        default:
            e.message = "command returned bad code: " + std::to_string(code);
            break;
        }
        e.error_info = e.message + (info ? Tcl_GetString(info) : "");
        e.error_code = "NONE";
    }
    return e;
}

void set_globals(Tcl_Interp *interp, const std::string &info, const std::string &code)
{
    // The interpreter's own record of the last error would otherwise come
    // back on the next read of errorInfo and errorCode.
    Tcl_ResetResult(interp);
    Tcl_SetVar2Ex(interp, "errorInfo", nullptr, Tcl_NewStringObj(info.c_str(), -1),
                  TCL_GLOBAL_ONLY);
    Tcl_SetVar2Ex(interp, "errorCode", nullptr, Tcl_NewStringObj(code.c_str(), -1),
                  TCL_GLOBAL_ONLY);
}

// Evaluates a question at global level with the trace quiet and the
// interpreter's result kept; gives the answer, or "" when it failed.
std::string ask(Tcl_Interp *interp, const char *question)
{
    trace_suspension suspended(interp);
    Tcl_Obj *saved = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(saved);
    held_obj script(Tcl_NewStringObj(question, -1));
    std::string answer;
    if (Tcl_EvalObjEx(interp, script.get(), TCL_EVAL_GLOBAL) == TCL_OK)
        answer = Tcl_GetStringResult(interp);
    Tcl_SetObjResult(interp, saved);
    Tcl_DecrRefCount(saved);
    return answer;
}

// The script's own handler of background errors, or nullptr: its bgerror,
// when that exists without auto-loading anything and is not Tk's error
// dialog (which Tk auto-loads in every Tk program and imports as ::bgerror);
// else, where Tk is loaded, its ::tkerror, which Tk's dialog calls first and
// whose success ends the dialog's part.
const char *script_handler(Tcl_Interp *interp)
{
    Tcl_CmdInfo info;
    if (Tcl_GetCommandInfo(interp, "::bgerror", &info) &&
        ask(interp, "namespace origin ::bgerror") != "::tk::dialog::error::bgerror")
        return "bgerror";
    if (Tcl_GetCommandInfo(interp, "::tkerror", &info) &&
        !ask(interp, "package provide Tk").empty())
        return "::tkerror";
    return nullptr;
}

[[noreturn]] void report_and_exit(Tcl_Interp *interp, const background_error &e)
{
    set_globals(interp, e.error_info, e.error_code);
    report_error_to_ide(interp);
    close_link();
    Tcl_Exit(-1);
    abort();
}

int bgerror_body(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    int code = TCL_ERROR;
    if (check_words(interp, objc, objv, &code) != TCL_OK) return TCL_ERROR;
    if (code == TCL_OK) return TCL_OK; // no error to handle, as with Tcl's own handler
    background_error e = describe(code, objv);
    const char *handler = script_handler(interp);
    if (!handler) report_and_exit(interp, e);

    // The report names the failing command even when the script's handler
    // runs commands of its own before it fails.
    debug_engine &engine = engine_of(interp);
    Tcl_Obj *position = engine.where();
    if (position) Tcl_IncrRefCount(position);
    set_globals(interp, e.error_info, e.error_code);
    held_obj name(Tcl_NewStringObj(handler, -1));
    held_obj message(Tcl_NewStringObj(e.message.c_str(), -1));
    Tcl_Obj *call[2] = {name.get(), message.get()};
    code = Tcl_EvalObjv(interp, 2, call, TCL_EVAL_GLOBAL);
    if (code == TCL_ERROR) {
        Tcl_Obj *failure = Tcl_GetVar2Ex(interp, "errorInfo", nullptr, TCL_GLOBAL_ONLY);
        e.error_info += std::string("\n\n----- ") + (handler[0] == ':' ? handler + 2 : handler) +
                        " failed -----\n";
        e.error_info += failure ? Tcl_GetString(failure) : Tcl_GetStringResult(interp);
        engine.set_where(position); // the reference moves over
        report_and_exit(interp, e);
    }
    if (position) Tcl_DecrRefCount(position);
    Tcl_ResetResult(interp);
    // A break drops the errors still queued, as with Tcl's own handler.
    return code == TCL_BREAK ? TCL_BREAK : TCL_OK;
}

int bgerror_cmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept
{
    return lumo::GuardCommand(interp, [&] { return bgerror_body(interp, objc, objv); });
}

} // namespace

void install_bgerror_handler(Tcl_Interp *interp)
{
    engine_of(interp).bgerror_command =
        Tcl_CreateObjCommand(interp, "::tcl::Bgerror", bgerror_cmd, nullptr, nullptr);
}
