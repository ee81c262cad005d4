// The handle command of an open database: one table of subcommands and the
// dispatcher that checks their words.
#include "oxbow.h"
#include "oxbow_datum.h"
#include "oxbow_tclint.h"

#include <lumo/dispatch.h>
#include <lumo/no_throw.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

// Decimal text, whole, that fits a non-negative 32-bit integer (strtoul's
// leading blanks and '+' allowed).
bool parseCount(const char *text, int *value)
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

using Gdbm_Proc = int (*)(Gdbm_Handle *h, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

using ProcSpec = lumo::SubCmd<Gdbm_Proc>;

// A subcommand's result, with GDBM_ERRNO 0.
int okObj(Gdbm_Handle *h, Tcl_Interp *interp, Tcl_Obj *result)
{
    Tcl_SetObjResult(interp, result);
    return Gdbm_HandleOk(h, interp);
}

// A key of maxkey: its text (up to a NUL) as a whole non-negative number.
bool toNumber(const Gdbm_OwnedDatum &key, int *value)
{
    std::string text(key.get().dptr, key.get().dsize);
    return parseCount(text.c_str(), value);
}

// "error: <handle> <subcommand> - <gdbm's message>", the handle named as it
// was invoked; `note` adds what recovery said.
int operationFailed(Gdbm_Handle *h, Tcl_Interp *interp, Tcl_Obj *const objv[], int code,
                    const std::string &note = std::string())
{
    return Gdbm_Fail(interp, code,
                     std::string("error: ") + Tcl_GetString(objv[0]) + " " +
                         Tcl_GetString(objv[1]) + " - " + Gdbm_Message(h, code) + note);
}

int Gdbm_Keys(Gdbm_Handle *h, Tcl_Interp *interp, int, Tcl_Obj *const objv[])
{
    Gdbm_ObjRef keys(Tcl_NewObj());
    std::string note;
    int code = Gdbm_Guard(h, note, [&] {
        Tcl_SetListObj(keys.get(), 0, nullptr); // again after a walk cut short
        return Gdbm_WalkKeys(h, [&](const Gdbm_OwnedDatum &key) {
            Tcl_ListObjAppendElement(nullptr, keys.get(), key.toObj());
        });
    });
    if (code != 0) {
        return operationFailed(h, interp, objv, code, note);
    }
    return okObj(h, interp, keys.get());
}

int Gdbm_Count(Gdbm_Handle *h, Tcl_Interp *interp, int, Tcl_Obj *const objv[])
{
    gdbm_count_t count = 0;
    std::string note;
    int code =
        Gdbm_Guard(h, note, [&] { return gdbm_count(h->dbf, &count) == 0 ? 0 : gdbm_errno; });
    if (code != 0) {
        return operationFailed(h, interp, objv, code, note);
    }
    return okObj(h, interp, Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(count)));
}

int Gdbm_MaxKey(Gdbm_Handle *h, Tcl_Interp *interp, int, Tcl_Obj *const objv[])
{
    int best = 0;
    std::string note;
    int code = Gdbm_Guard(h, note, [&] {
        best = 0;
        return Gdbm_WalkKeys(h, [&](const Gdbm_OwnedDatum &key) {
            int n = 0;
            if (toNumber(key, &n) && n > best) {
                best = n;
            }
        });
    });
    if (code != 0) {
        return operationFailed(h, interp, objv, code, note);
    }
    return okObj(h, interp, Tcl_NewIntObj(best));
}

// handle -insert|-replace store key value
int Gdbm_Store(Gdbm_Handle *h, Tcl_Interp *interp, int, Tcl_Obj *const objv[])
{
    if (std::strcmp(Tcl_GetString(objv[2]), "store") != 0) {
        // kept: "<data>" here, "<value>" in the table's syntax
        return Gdbm_FailUsage(interp, OXBOW_OPT_ILLEGAL,
                              "error: Wrong arguments. Must be\n"
                              "gdbmN [-insert|-replace] store <key> <data>");
    }
    int flag = std::strcmp(Tcl_GetString(objv[1]), "-replace") == 0 ? GDBM_REPLACE : GDBM_INSERT;
    datum key = Gdbm_Datum(h, objv[3]);
    datum value = Gdbm_Datum(h, objv[4]);
    bool exists = false;
    std::string note;
    int code = Gdbm_Guard(h, note, [&] {
        int status = gdbm_store(h->dbf, key, value, flag);
        exists = status == 1;
        return status < 0 ? gdbm_errno : 0;
    });
    if (exists) {
        return Gdbm_Fail(
            interp, OXBOW_ILLEGAL_DATA,
            std::string("error: Item not inserted, already exists. Use '-replace store ") +
                Tcl_GetString(objv[3]) + " ...'");
    }
    if (code == GDBM_READER_CANT_STORE) {
        return Gdbm_Fail(interp, OXBOW_READER_CANT_STORE,
                         "error: Item not inserted/replaced. gdbm opened as reader.");
    }
    if (code != 0) {
        return Gdbm_Fail(interp, code,
                         "error: Item not inserted/replaced. " + Gdbm_Message(h, code) + note);
    }
    return Gdbm_ArrayTrace_Proc(h, interp, objv[3], objv[4], GDBM_SETVAR);
}

int Gdbm_Reorganize(Gdbm_Handle *h, Tcl_Interp *interp, int, Tcl_Obj *const objv[])
{
    std::string note;
    int code = Gdbm_Guard(h, note, [&] { return gdbm_reorganize(h->dbf) == 0 ? 0 : gdbm_errno; });
    if (code != 0) {
        return operationFailed(h, interp, objv, code, note);
    }
    return Gdbm_HandleOk(h, interp);
}

int Gdbm_Sync(Gdbm_Handle *h, Tcl_Interp *interp, int, Tcl_Obj *const objv[])
{
    std::string note;
    int code = Gdbm_Guard(h, note, [&] { return gdbm_sync(h->dbf) == 0 ? 0 : gdbm_errno; });
    if (code != 0) {
        return operationFailed(h, interp, objv, code, note);
    }
    return Gdbm_HandleOk(h, interp);
}

// A key from gdbm's iteration, or an empty result at the end.
int keyStep(Gdbm_Handle *h, Tcl_Interp *interp, Tcl_Obj *const objv[], Tcl_Obj *after)
{
    Gdbm_OwnedDatum key(datum{nullptr, 0});
    std::string note;
    int code = Gdbm_Guard(h, note, [&] {
        gdbm_errno = GDBM_NO_ERROR;
        key = Gdbm_OwnedDatum(after == nullptr ? gdbm_firstkey(h->dbf)
                                               : gdbm_nextkey(h->dbf, Gdbm_Datum(h, after)));
        return key ? 0 : gdbm_errno;
    });
    if (key) {
        return okObj(h, interp, key.toObj());
    }
    if (code != 0 && code != GDBM_ITEM_NOT_FOUND) {
        return operationFailed(h, interp, objv, code, note);
    }
    return Gdbm_HandleOk(h, interp);
}

int Gdbm_FirstKey(Gdbm_Handle *h, Tcl_Interp *interp, int, Tcl_Obj *const objv[])
{
    return keyStep(h, interp, objv, nullptr);
}

int Gdbm_NextKey(Gdbm_Handle *h, Tcl_Interp *interp, int, Tcl_Obj *const objv[])
{
    return keyStep(h, interp, objv, objv[2]);
}

int Gdbm_Delete(Gdbm_Handle *h, Tcl_Interp *interp, int, Tcl_Obj *const objv[])
{
    datum key = Gdbm_Datum(h, objv[2]);
    std::string note;
    int code = Gdbm_Guard(h, note, [&] { return gdbm_delete(h->dbf, key) == 0 ? 0 : gdbm_errno; });
    if (code != 0) {
        return operationFailed(h, interp, objv, code, note);
    }
    return Gdbm_ArrayTrace_Proc(h, interp, objv[2], nullptr, GDBM_DELVAR);
}

// Fetched values up to this size stay with the handle between fetches (at
// most this much memory per open handle).
constexpr int keptValueLimit = 16 * 1024;

// The fetched value as the result. In a loop of fetches each result is
// usually let go before the next fetch: the handle keeps the value it
// returned last and, once nothing else holds it, copies the next value into
// that value's bytes (when it fits) instead of making a new value and new
// bytes. A value something else still holds is left alone; larger values
// are not kept.
void setFetched(Gdbm_Handle *h, Tcl_Interp *interp, const Gdbm_OwnedDatum &value)
{
    const char *bytes = value.get().dptr;
    int length = value.textLength();
    Tcl_Obj *result = h->fetched;
    if (result == nullptr ||
        !Gdbm_RefillString(result, h->fetchedBuffer, h->fetchedRoom, bytes, length)) {
        Gdbm_DropFetched(h);
        result = Tcl_NewStringObj(bytes, length);
        // (keeping it pays only where it can be refilled; "" has no buffer)
        if (length > 0 && length <= keptValueLimit && Gdbm_TclInternalsUsable()) {
            Tcl_IncrRefCount(result);
            h->fetched = result;
            h->fetchedBuffer = result->bytes;
            h->fetchedRoom = length;
        }
    }
    Tcl_SetObjResult(interp, result);
}

int Gdbm_Fetch(Gdbm_Handle *h, Tcl_Interp *interp, int, Tcl_Obj *const objv[])
{
    datum key = Gdbm_Datum(h, objv[2]);
    Gdbm_OwnedDatum value(gdbm_fetch(h->dbf, key));
    if (value) {
        setFetched(h, interp, value);
        return Gdbm_HandleOk(h, interp);
    }
    int code = gdbm_errno;
    if (code == GDBM_ITEM_NOT_FOUND) {
        return Gdbm_FetchMissed(h, interp);
    }
    std::string note;
    if (Gdbm_Mend(h, code, true, note)) {
        value = Gdbm_OwnedDatum(gdbm_fetch(h->dbf, key));
        if (value) {
            setFetched(h, interp, value);
            return Gdbm_HandleOk(h, interp);
        }
        code = gdbm_errno;
        if (code == GDBM_ITEM_NOT_FOUND) {
            return Gdbm_FetchMissed(h, interp);
        }
        Gdbm_Mend(h, code, false, note);
    }
    return Gdbm_Fail(interp, code, "error: gdbm_fetch - " + Gdbm_Message(h, code) + note);
}

int Gdbm_Exists(Gdbm_Handle *h, Tcl_Interp *interp, int, Tcl_Obj *const objv[])
{
    datum key = Gdbm_Datum(h, objv[2]);
    int found = 0;
    std::string note;
    int code = Gdbm_Guard(h, note, [&] {
        gdbm_errno = GDBM_NO_ERROR;
        found = gdbm_exists(h->dbf, key) != 0;
        return found ? 0 : gdbm_errno;
    });
    if (!found && code != GDBM_NO_ERROR && code != GDBM_ITEM_NOT_FOUND) {
        return operationFailed(h, interp, objv, code, note);
    }
    return okObj(h, interp, Tcl_NewBooleanObj(found));
}

int Gdbm_Close(Gdbm_Handle *h, Tcl_Interp *interp, int, Tcl_Obj *const objv[])
{
    Gdbm_Hold hold(h);
    Gdbm_ArrayTrace_Proc(h, interp, nullptr, nullptr, GDBM_UNSETARRAY);
    if (hold.closed()) {
        return Gdbm_Ok(interp); // a trace on the array closed it already
    }
    if (int code = Gdbm_ReleaseHandle(h)) {
        return operationFailed(nullptr, interp, objv, code);
    }
    return Gdbm_Ok(interp);
}

int Gdbm_HasArray(Gdbm_Handle *h, Tcl_Interp *interp, int, Tcl_Obj *const[])
{
    return okObj(h, interp, Tcl_NewBooleanObj(h->hasArray));
}

int Gdbm_FullCache(Gdbm_Handle *h, Tcl_Interp *interp, int, Tcl_Obj *const[])
{
    return okObj(h, interp, Tcl_NewBooleanObj(h->fullCache));
}

// The order of this table is the order of the dispatch messages' listing.
const ProcSpec procSpecs[] = {
    {"keys", Gdbm_Keys, 2, 2, ""},
    {"count", Gdbm_Count, 2, 2, ""},
    {"maxkey", Gdbm_MaxKey, 2, 2, ""},
    {"-insert", Gdbm_Store, 5, 5, "store <key> <value>"},
    {"-replace", Gdbm_Store, 5, 5, "store <key> <value>"},
    {"reorganize", Gdbm_Reorganize, 2, 2, ""},
    {"sync", Gdbm_Sync, 2, 2, ""},
    {"firstkey", Gdbm_FirstKey, 2, 2, ""},
    {"nextkey", Gdbm_NextKey, 3, 3, ""},
    {"delete", Gdbm_Delete, 3, 3, "key"},
    {"fetch", Gdbm_Fetch, 3, 3, "key"},
    {"exists", Gdbm_Exists, 3, 3, "key"},
    {"close", Gdbm_Close, 2, 2, ""},
    {"attach_array", Gdbm_Attach, 2, 3, "[-full_cache]"},
    {"detach_array", Gdbm_Detach, 2, 2, ""},
    {"has_array", Gdbm_HasArray, 2, 2, ""},
    {"full_cache", Gdbm_FullCache, 2, 2, ""},
    {"recover", Gdbm_Recover, 2, lumo::AnyWords,
     "?-backup? ?-force? ?-max_failed_keys n? ?-max_failed_buckets n? ?-max_failures n?"},
    {nullptr, nullptr, 0, 0, nullptr},
};
constexpr int numSpecs = sizeof(procSpecs) / sizeof(procSpecs[0]) - 1;
static_assert(numSpecs == 18, "the handle command has 18 subcommands");

// kept: the space after a subcommand without arguments, at each line's end
std::string listForms(const char *handleName)
{
    std::string text = "should be one of...";
    for (int i = 0; i < numSpecs; ++i) {
        text +=
            std::string("\n  ") + handleName + " " + procSpecs[i].name + " " + procSpecs[i].syntax;
    }
    return text;
}

// Finds the subcommand and checks its word count; GDBM_ERRNO is left alone
// by these errors.
const ProcSpec *Gdbm_LookupProc(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 2) {
        Gdbm_UsageError(interp, "wrong # args: " + listForms(Tcl_GetString(objv[0])));
        return nullptr;
    }
    // Exact names only; Tcl keeps the row found in the word, so a handle
    // command in a loop finds its subcommand by one comparison.
    const ProcSpec *spec = lumo::FindSubCmd(nullptr, objv[1], procSpecs, "operation", TCL_EXACT);
    if (spec == nullptr) {
        Gdbm_ArgsError(interp, std::string("bad operation \"") + Tcl_GetString(objv[1]) +
                                   "\": " + listForms(Tcl_GetString(objv[0])));
        return nullptr;
    }
    if (!lumo::WordCountFits(*spec, objc)) {
        Gdbm_UsageError(interp, std::string("wrong # args: should be \"") + Tcl_GetString(objv[0]) +
                                    " " + spec->name + " " + spec->syntax + "\"");
        return nullptr;
    }
    return spec;
}

} // namespace

int Gdbm_Cmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept
{
    return lumo::GuardCommand(interp, [&] {
        const ProcSpec *spec = Gdbm_LookupProc(interp, objc, objv);
        if (spec == nullptr) {
            return TCL_ERROR;
        }
        int status = spec->handler(static_cast<Gdbm_Handle *>(cd), interp, objc, objv);
        if (gdbmFatalPending) {
            Gdbm_RunPendingFatal();
        }
        return status;
    });
}

// The command may go without close (rename, interpreter deletion): the
// database then stays open, but nothing may reach the command any more.
void Gdbm_CmdDeleted(ClientData cd) noexcept
{
    auto *h = static_cast<Gdbm_Handle *>(cd);
    lumo::GuardCallback(h->interp, [h] {
        h->command = nullptr;
        Gdbm_DropFetched(h); // in the interpreter's thread, as values must be
    });
}
