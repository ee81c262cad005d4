// oxbow: package entry, the process-wide handle table, GDBM_ERRNO and the
// fatal-error hook.
#include "oxbow.h"
#include "oxbow_tclint.h"

#include <lumo/no_throw.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace
{

// Handle command name -> Gdbm_Handle, shared by every interpreter of the
// process. Set up by the first Oxbow_Init only: a later load into another
// interpreter must not orphan the handles already open.
Tcl_HashTable thtbl;
bool thtblReady = false;
int db_number = 0;

// The command given with -fatal_func, and the interpreter it runs in.
char *gFatalFunc = nullptr;
Tcl_Interp *gInterp = nullptr;

void forgetFatalInterp(ClientData, Tcl_Interp *) noexcept
{
    gInterp = nullptr;
}

void freeHandle(char *block) noexcept
{
    delete reinterpret_cast<Gdbm_Handle *>(block);
}

// The gdbm error names and numbers published in the gdbm_error array.
// Some have newer names in the library; scripts know them by these.
const char *const errorNames[] = {
    "GDBM_NO_ERROR",          "GDBM_MALLOC_ERROR",           "GDBM_BLOCK_SIZE_ERROR",
    "GDBM_FILE_OPEN_ERROR",   "GDBM_FILE_WRITE_ERROR",       "GDBM_FILE_SEEK_ERROR",
    "GDBM_FILE_READ_ERROR",   "GDBM_BAD_MAGIC_NUMBER",       "GDBM_EMPTY_DATABASE",
    "GDBM_CANT_BE_READER",    "GDBM_CANT_BE_WRITER",         "GDBM_READER_CANT_DELETE",
    "GDBM_READER_CANT_STORE", "GDBM_READER_CANT_REORGANIZE", "GDBM_UNKNOWN_UPDATE",
    "GDBM_ITEM_NOT_FOUND",    "GDBM_REORGANIZE_FAILED",      "GDBM_CANNOT_REPLACE",
    "GDBM_ILLEGAL_DATA",      "GDBM_OPT_ALREADY_SET",        "GDBM_OPT_ILLEGAL",
};
constexpr int classicErrors = sizeof(errorNames) / sizeof(errorNames[0]);

// Names of the numbers gdbm added after the classic ones, as its header
// calls them.
const char *const laterErrorNames[] = {
    "BYTE_SWAPPED",     "BAD_FILE_OFFSET",    "BAD_OPEN_FLAGS",      "FILE_STAT_ERROR",
    "FILE_EOF",         "NO_DBNAME",          "ERR_FILE_OWNER",      "ERR_FILE_MODE",
    "NEED_RECOVERY",    "BACKUP_FAILED",      "DIR_OVERFLOW",        "BAD_BUCKET",
    "BAD_HEADER",       "BAD_AVAIL",          "BAD_HASH_TABLE",      "BAD_DIR_ENTRY",
    "FILE_CLOSE_ERROR", "FILE_SYNC_ERROR",    "FILE_TRUNCATE_ERROR", "BUCKET_CACHE_CORRUPTED",
    "BAD_HASH_ENTRY",   "ERR_SNAPSHOT_CLONE", "ERR_REALPATH",        "ERR_USAGE",
};
constexpr int laterErrors = sizeof(laterErrorNames) / sizeof(laterErrorNames[0]);
static_assert(classicErrors + laterErrors - 1 == _GDBM_MAX_ERRNO,
              "every gdbm error number has a name");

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

// gdbm_strerror errorNumber
int Gdbm_Error_Cmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept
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

} // namespace

const char *Gdbm_HandleName(const Gdbm_Handle *h)
{
    return static_cast<const char *>(Tcl_GetHashKey(&thtbl, h->entry));
}

Tcl_HashEntry *Gdbm_FindHandleName(const char *name)
{
    return Tcl_FindHashEntry(&thtbl, name);
}

bool Gdbm_RegisterHandle(const char *name, Gdbm_Handle *h)
{
    int isNew = 0;
    Tcl_HashEntry *entry = Tcl_CreateHashEntry(&thtbl, name, &isNew);
    if (!isNew) {
        return false;
    }
    Tcl_SetHashValue(entry, h);
    h->entry = entry;
    return true;
}

int Gdbm_NextHandleNumber()
{
    return db_number++;
}

bool Gdbm_ParseCount(const char *text, int *value)
{
    if (*text == '\0' || std::strchr(text, '-') != nullptr) {
        return false;
    }
    char *end = nullptr;
    errno = 0;
    unsigned long n = std::strtoul(text, &end, 10);
    if (*end != '\0' || errno == ERANGE || n > static_cast<unsigned long>(INT_MAX)) {
        return false;
    }
    *value = static_cast<int>(n);
    return true;
}

Tcl_Obj *Gdbm_ListHandles()
{
    Tcl_Obj *names = Tcl_NewObj();
    Tcl_HashSearch search;
    for (Tcl_HashEntry *e = Tcl_FirstHashEntry(&thtbl, &search); e != nullptr;
         e = Tcl_NextHashEntry(&search)) {
        Tcl_ListObjAppendElement(
            nullptr, names, Tcl_NewStringObj(static_cast<char *>(Tcl_GetHashKey(&thtbl, e)), -1));
    }
    return names;
}

int Gdbm_ReleaseHandle(Gdbm_Handle *h)
{
    int status = 0;
    if (h->dbf != nullptr) {
        status = gdbm_close(h->dbf) == 0 ? 0 : gdbm_errno;
        h->dbf = nullptr;
    }
    if (h->command != nullptr) {
        Tcl_Command command = h->command;
        h->command = nullptr;
        Tcl_DeleteCommandFromToken(h->interp, command);
    }
    if (h->entry != nullptr) {
        Tcl_DeleteHashEntry(h->entry);
        h->entry = nullptr;
    }
    if (h->tie.token != nullptr) {
        h->tie.token->handle = nullptr;
        h->tie.token = nullptr;
    }
    Gdbm_ForgetErrno(h);
    Gdbm_DropFetched(h);
    Tcl_EventuallyFree(h, freeHandle);
    return status;
}

const char *Gdbm_ErrorName(int code)
{
    if (code >= 0 && code < classicErrors) {
        return errorNames[code] + 5; // without "GDBM_"
    }
    if (code >= classicErrors && code < classicErrors + laterErrors) {
        return laterErrorNames[code - classicErrors];
    }
    return "UNKNOWN";
}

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

extern "C" __attribute__((visibility("default"))) int Oxbow_Init(Tcl_Interp *interp) noexcept
{
    if (Tcl_InitStubs(interp, "8.4", 0) == nullptr) {
        return TCL_ERROR;
    }
    return lumo::GuardCommand(interp, [&] {
        if (!thtblReady) {
            Tcl_InitHashTable(&thtbl, TCL_STRING_KEYS);
            thtblReady = true;
        }
        Gdbm_CheckTclInternals();
        Tcl_SetVar2(interp, "GDBM_VERSION", nullptr, gdbm_version, TCL_GLOBAL_ONLY);
        int code = 0;
        for (const char *name : errorNames) {
            Tcl_SetVar2Ex(interp, "gdbm_error", name, Tcl_NewIntObj(code++), TCL_GLOBAL_ONLY);
        }
        Tcl_CreateObjCommand(interp, "gdbm_open", Gdbm_Open_Cmd, nullptr, nullptr);
        Tcl_CreateObjCommand(interp, "gdbm_strerror", Gdbm_Error_Cmd, nullptr, nullptr);
        return Tcl_PkgProvide(interp, "oxbow", "0.5");
    });
}
