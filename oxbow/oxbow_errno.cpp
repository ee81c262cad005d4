// GDBM_ERRNO and the names of its numbers.
//
// GDBM_ERRNO: an ordinary global variable, written on every outcome, so that
// scripts may trace, unset or overwrite it.
//
// Almost every outcome writes the number already there. When no trace
// watches the variable and it still holds the very value written last, that
// write can be seen by nobody, and a variable lookup by name would cost more
// than the gdbm call behind a fetch; so, when the running Tcl is the one its
// internals were written for, the variable is looked into directly
// (oxbow_tclint.h) and the write is left out. Every other case goes through
// Tcl_ObjSetVar2.
#include "oxbow.h"
#include "oxbow_tclint.h"

#include <string>

// Values every outcome of a kind shares, made once per thread (Tcl values
// belong to the thread that made them) and kept for the thread's life.
struct Gdbm_ErrnoValues {
    Tcl_Obj *name;        // GDBM_ERRNO
    Tcl_Obj *zero;        // its value after a success
    Tcl_Obj *notFound;    // ... after a missing key
    Tcl_Obj *fetchMissed; // the message of a fetch of a missing key
    Tcl_Obj *notFoundCode;
};

namespace
{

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

Tcl_Obj *kept(Tcl_Obj *obj)
{
    Tcl_IncrRefCount(obj);
    return obj;
}

const Gdbm_ErrnoValues &threadValues()
{
    static thread_local Gdbm_ErrnoValues values{};
    if (values.name == nullptr) {
        values.name = kept(Tcl_NewStringObj("GDBM_ERRNO", -1));
        values.zero = kept(Tcl_NewIntObj(0));
        values.notFound = kept(Tcl_NewIntObj(GDBM_ITEM_NOT_FOUND));
        std::string message =
            std::string("error: gdbm_fetch - ") + gdbm_strerror(GDBM_ITEM_NOT_FOUND);
        values.fetchMissed =
            kept(Tcl_NewStringObj(message.data(), static_cast<int>(message.size())));
        Tcl_Obj *words[] = {Tcl_NewStringObj("GDBM", -1),
                            Tcl_NewStringObj(Gdbm_ErrorName(GDBM_ITEM_NOT_FOUND), -1),
                            values.notFound};
        values.notFoundCode = kept(Tcl_NewListObj(3, words));
    }
    return values;
}

// GDBM_ERRNO = value, for an operation of h. The handle's operations run in
// its own interpreter, again and again: it keeps the variable watched (see
// Gdbm_WatchGlobalVar), so the check is a look at the variable, without the
// lookup by name.
void setHandleErrno(Gdbm_Handle *h, Tcl_Interp *interp, Tcl_Obj *value)
{
    bool own = interp == h->interp;
    if (own && h->errnoVar != nullptr && Gdbm_WatchedVarHolds(h->errnoVar, value)) {
        return;
    }
    Gdbm_Hold hold(h); // a trace on the variable may close the handle
    Tcl_ObjSetVar2(interp, h->values->name, nullptr, value, TCL_GLOBAL_ONLY);
    if (own && h->errnoVar == nullptr && !hold.closed()) {
        Gdbm_WatchGlobalVar(interp, h->values->name, &h->errnoVar);
    }
}

const Gdbm_ErrnoValues &valuesOf(Gdbm_Handle *h)
{
    if (h->values == nullptr) {
        h->values = &threadValues();
    }
    return *h->values;
}

} // namespace

void Gdbm_SetErrno(Tcl_Interp *interp, int code)
{
    const Gdbm_ErrnoValues &v = threadValues();
    if (code == 0 && Gdbm_TclInternalsUsable() && Gdbm_GlobalScalarHolds(interp, v.name, v.zero)) {
        return;
    }
    Tcl_ObjSetVar2(interp, v.name, nullptr, code == 0 ? v.zero : Tcl_NewIntObj(code),
                   TCL_GLOBAL_ONLY);
}

int Gdbm_HandleOk(Gdbm_Handle *h, Tcl_Interp *interp)
{
    // the usual case first: a watched variable (so h->values is set) at 0
    if (h->errnoVar != nullptr && interp == h->interp &&
        Gdbm_WatchedVarHolds(h->errnoVar, h->values->zero)) {
        return TCL_OK;
    }
    setHandleErrno(h, interp, valuesOf(h).zero);
    return TCL_OK;
}

int Gdbm_FetchMissed(Gdbm_Handle *h, Tcl_Interp *interp)
{
    const Gdbm_ErrnoValues &v = valuesOf(h);
    Tcl_SetObjResult(interp, v.fetchMissed);
    Tcl_SetObjErrorCode(interp, v.notFoundCode);
    setHandleErrno(h, interp, v.notFound);
    return TCL_ERROR;
}

void Gdbm_ForgetErrno(Gdbm_Handle *h)
{
    if (h->errnoVar != nullptr) {
        Gdbm_UnwatchVar(h->interp, h->values->name, &h->errnoVar);
    }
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

void Gdbm_PublishErrorNames(Tcl_Interp *interp)
{
    int code = 0;
    for (const char *name : errorNames) {
        Tcl_SetVar2Ex(interp, "gdbm_error", name, Tcl_NewIntObj(code++), TCL_GLOBAL_ONLY);
    }
}
