// oxbow: how failures are reported (result, -errorcode, GDBM_ERRNO), gdbm's
// error names, and the -fatal_func hook.
#include "oxbow.h"

#include <lumo/no_throw.h>

#include <cstdlib>
#include <cstring>

namespace
{

// The command given with -fatal_func, and the interpreter it runs in.
char *gFatalFunc = nullptr;
Tcl_Interp *gInterp = nullptr;

void forgetFatalInterp(ClientData, Tcl_Interp *) noexcept
{
    gInterp = nullptr;
}

// The -fatal_func message waiting for the end of the operation.
std::string pendingFatal;

void setErrorCode(Tcl_Interp *interp, Tcl_Obj *name, Tcl_Obj *number)
{
    Tcl_Obj *words[] = {Tcl_NewStringObj("GDBM", 4), name, number};
    Tcl_SetObjErrorCode(interp, Tcl_NewListObj(number != nullptr ? 3 : 2, words));
}

int ownError(Tcl_Interp *interp, const char *kind, const std::string &message)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(message.data(), static_cast<int>(message.size())));
    setErrorCode(interp, Tcl_NewStringObj(kind, -1), nullptr);
    return TCL_ERROR;
}

} // namespace

int Gdbm_Fail(Tcl_Interp *interp, int code, const std::string &message)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(message.data(), static_cast<int>(message.size())));
    setErrorCode(interp, Tcl_NewStringObj(Gdbm_ErrorName(code), -1), Tcl_NewIntObj(code));
    Gdbm_SetErrno(interp, code);
    return TCL_ERROR;
}

int Gdbm_UsageError(Tcl_Interp *interp, const std::string &message)
{
    return ownError(interp, "USAGE", message);
}

int Gdbm_ArgsError(Tcl_Interp *interp, const std::string &message)
{
    return ownError(interp, "ARGS", message);
}

int Gdbm_FailArgs(Tcl_Interp *interp, int code, const std::string &message)
{
    ownError(interp, "ARGS", message);
    Gdbm_SetErrno(interp, code);
    return TCL_ERROR;
}

int Gdbm_FailUsage(Tcl_Interp *interp, int code, const std::string &message)
{
    ownError(interp, "USAGE", message);
    Gdbm_SetErrno(interp, code);
    return TCL_ERROR;
}

std::string Gdbm_Message(const Gdbm_Handle *h, int code)
{
    std::string message = gdbm_strerror(code);
    if (h != nullptr && h->dbf != nullptr && gdbm_check_syserr(code)) {
        if (int reason = gdbm_last_syserr(h->dbf)) {
            message += std::string(": ") + std::strerror(reason);
        }
    }
    return message;
}

int Gdbm_Ok(Tcl_Interp *interp)
{
    Gdbm_SetErrno(interp, 0);
    return TCL_OK;
}

int Gdbm_OkObj(Tcl_Interp *interp, Tcl_Obj *result)
{
    Tcl_SetObjResult(interp, result);
    return Gdbm_Ok(interp);
}

void Gdbm_SetFatalFunc(Tcl_Interp *interp, const char *command)
{
    std::free(gFatalFunc);
    gFatalFunc = strdup(command);
    // The interpreter may be deleted long before gdbm ever fails.
    if (gInterp != nullptr) {
        Tcl_DontCallWhenDeleted(gInterp, forgetFatalInterp, nullptr);
    }
    gInterp = interp;
    Tcl_CallWhenDeleted(gInterp, forgetFatalInterp, nullptr);
}

bool gdbmFatalPending = false;

void Gdbm_NoteFatal(const std::string &message)
{
    if (!gdbmFatalPending) {
        pendingFatal = message;
        gdbmFatalPending = true;
    }
}

// The script's command is a prefix: the message is appended as one
// argument, never spliced into script text. The interpreter's result and
// error state are kept, so the failed command still reports its own error;
// the command's own errors are ignored.
void Gdbm_RunPendingFatal()
{
    gdbmFatalPending = false;
    std::string message;
    message.swap(pendingFatal);
    if (gFatalFunc == nullptr || gInterp == nullptr) {
        return;
    }
    Tcl_Interp *interp = gInterp;
    Tcl_Preserve(interp);
    Gdbm_ObjRef command(Tcl_NewStringObj(gFatalFunc, -1));
    Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
    if (Tcl_ListObjAppendElement(
            interp, command.get(),
            Tcl_NewStringObj(message.data(), static_cast<int>(message.size()))) == TCL_OK) {
        Tcl_EvalObjEx(interp, command.get(), TCL_EVAL_GLOBAL);
    }
    Tcl_RestoreInterpState(interp, state);
    Tcl_Release(interp);
}

// gdbm_strerror errorNumber
int Gdbm_ErrorCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept
{
    return lumo::GuardCommand(interp, [&] {
        if (objc != 2) {
            // kept: the usage text scripts have always matched
            return Gdbm_UsageError(interp, "Usage: gdbm_strerror $GDBM_ERRNO");
        }
        int code = std::atoi(Tcl_GetString(objv[1]));
        Tcl_SetObjResult(interp, Tcl_NewStringObj(gdbm_strerror(code), -1));
        Gdbm_SetErrno(interp, 0);
        return TCL_OK;
    });
}
