// oxbow: gdbm database files for Tcl scripts.
// Shared declarations of the extension's modules: the handle record, the
// process-wide handle table and the helpers every command uses.
#ifndef OXBOW_H
#define OXBOW_H

#include <gdbm.h>
#include <tcl.h>

#include <string>

struct Gdbm_Handle;
struct Gdbm_WatchedVar;  // oxbow_tclint.h
struct Gdbm_ErrnoValues; // oxbow_errno.cpp

// The client data of a tied array's trace. Should a handle go while its
// trace stays (it could not reach the variable), the token outlives it,
// pointing nowhere, until the variable goes too.
struct Gdbm_TieToken {
    Gdbm_Handle *handle;
};

// Where a tied array lives, fixed when the tie is made, so that handle
// subcommands reach the same variable from whatever scope they run in.
struct Gdbm_ArrayTie {
    std::string handleName; // the name it was tied under, the command's
    std::string varName;    // fully qualified for namespace variables
    bool qualified = false;
    int level = 0;                  // call frame of a procedure-local array
    Gdbm_TieToken *token = nullptr; // null when no trace is placed
};

// One open database; the client data of its handle command.
struct Gdbm_Handle {
    int hasArray = 0;     // a Tcl array is tied to the database
    int fullCache = 0;    // every key has been loaded into the tied array
    int trailingNull = 1; // keys and values carry their terminating NUL
    GDBM_FILE dbf = nullptr;
    bool writer = false; // opened for writing: may recover its file by itself

    Tcl_Interp *interp = nullptr;   // interpreter holding the command
    Tcl_Command command = nullptr;  // null once the command is gone
    Tcl_HashEntry *entry = nullptr; // this handle's row in the table
    Gdbm_ArrayTie tie;
    bool mirroring = false; // our own array updates: trace stands by

    // GDBM_ERRNO, watched once the handle has written it, and the values
    // its outcomes write (see Gdbm_HandleOk).
    Gdbm_WatchedVar *errnoVar = nullptr;
    const Gdbm_ErrnoValues *values = nullptr;

    // The value the last fetch returned, kept for the next one (see
    // Gdbm_Fetch), null when none is kept; the buffer of its string when it
    // was made, and the bytes that buffer holds.
    Tcl_Obj *fetched = nullptr;
    const char *fetchedBuffer = nullptr;
    int fetchedRoom = 0;
};

// Keeps a handle's memory while scripts run that may close it (traces a
// script put on the tied array's elements, say); closed() tells whether one
// did. Released handles are freed once nothing holds them.
class Gdbm_Hold
{
public:
    explicit Gdbm_Hold(Gdbm_Handle *h) : h_(h) { Tcl_Preserve(h_); }
    ~Gdbm_Hold() { Tcl_Release(h_); }
    Gdbm_Hold(const Gdbm_Hold &) = delete;
    Gdbm_Hold &operator=(const Gdbm_Hold &) = delete;
    bool closed() const { return h_->dbf == nullptr; }

private:
    Gdbm_Handle *h_;
};

// Holds a reference to a Tcl value for the lifetime of a scope.
class Gdbm_ObjRef
{
public:
    explicit Gdbm_ObjRef(Tcl_Obj *obj) : obj_(obj) { Tcl_IncrRefCount(obj_); }
    ~Gdbm_ObjRef() { Tcl_DecrRefCount(obj_); }
    Gdbm_ObjRef(const Gdbm_ObjRef &) = delete;
    Gdbm_ObjRef &operator=(const Gdbm_ObjRef &) = delete;
    Tcl_Obj *get() const { return obj_; }

private:
    Tcl_Obj *obj_;
};

// gdbm error numbers this library sets itself.
enum {
    OXBOW_FILE_OPEN_ERROR = 3,
    OXBOW_READER_CANT_STORE = 12,
    OXBOW_ILLEGAL_DATA = 18,
    OXBOW_OPT_ILLEGAL = 20,
};

// Mirror operations: handle subcommands changing the tied array.
enum {
    GDBM_SETVAR = 16,
    GDBM_DELVAR = 32,
    GDBM_UNSETARRAY = 64,
};

// --- oxbow_handles.cpp: the process-wide handle table ---
void Gdbm_InitHandleTable();
const char *Gdbm_HandleName(const Gdbm_Handle *h);
Tcl_HashEntry *Gdbm_FindHandleName(const char *name);
// Adds a handle under a new name; false when the name is taken.
bool Gdbm_RegisterHandle(const char *name, Gdbm_Handle *h);
// Closes the database, deletes the command, drops the table row, frees h
// (once no Gdbm_Hold keeps it).
// Returns 0, or the gdbm error that closing the file met.
int Gdbm_ReleaseHandle(Gdbm_Handle *h);
int Gdbm_NextHandleNumber();
Tcl_Obj *Gdbm_ListHandles(); // names of all open handles, in table order
// Lets go of the value the handle keeps for its fetches.
void Gdbm_DropFetched(Gdbm_Handle *h);

// --- oxbow_errno.cpp: GDBM_ERRNO and the names of gdbm's error numbers ---
void Gdbm_SetErrno(Tcl_Interp *interp, int code);
// The name of a gdbm error number as the error code shows it
// (ITEM_NOT_FOUND for 15), "UNKNOWN" beyond the library's numbers.
const char *Gdbm_ErrorName(int code);
// The gdbm_error array: each classic error name and its number.
void Gdbm_PublishErrorNames(Tcl_Interp *interp);
// Gdbm_Ok for an operation of h: after the first, a success that leaves
// GDBM_ERRNO as it was costs next to nothing.
int Gdbm_HandleOk(Gdbm_Handle *h, Tcl_Interp *interp);
// A fetch of h that found no such key: what Gdbm_Fail gives for
// GDBM_ITEM_NOT_FOUND ("error: gdbm_fetch - Item not found"), made of
// values made once.
int Gdbm_FetchMissed(Gdbm_Handle *h, Tcl_Interp *interp);
// Lets go of what those keep (when the handle is released).
void Gdbm_ForgetErrno(Gdbm_Handle *h);

// --- oxbow_errors.cpp: failures as scripts see them, and -fatal_func ---
// gdbm_strerror errorNumber
int Gdbm_ErrorCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept;
// A failure with gdbm error `code`: the message as the result, the number in
// GDBM_ERRNO, and -errorcode {GDBM <name> <number>}.
int Gdbm_Fail(Tcl_Interp *interp, int code, const std::string &message);
// The library's own argument errors: -errorcode {GDBM USAGE} for a wrong
// number or arrangement of words, {GDBM ARGS} for a bad value. GDBM_ERRNO is
// left alone, unless Gdbm_FailArgs is given a number to publish.
int Gdbm_UsageError(Tcl_Interp *interp, const std::string &message);
int Gdbm_ArgsError(Tcl_Interp *interp, const std::string &message);
int Gdbm_FailArgs(Tcl_Interp *interp, int code, const std::string &message);
int Gdbm_FailUsage(Tcl_Interp *interp, int code, const std::string &message);
// gdbm's message for an error of h's last operation, with the system's
// reason appended when the error has one ("File write error: No space left
// on device").
std::string Gdbm_Message(const Gdbm_Handle *h, int code);
int Gdbm_Ok(Tcl_Interp *interp);
int Gdbm_OkObj(Tcl_Interp *interp, Tcl_Obj *result);
void Gdbm_SetFatalFunc(Tcl_Interp *interp, const char *command);
// gdbm is never given a fatal function: it returns its errors. A failure
// that leaves the database needing recovery is noted here, and the script's
// -fatal_func command runs once the operation is over (RunPendingFatal),
// when no gdbm call is under way that the script could disturb.
void Gdbm_NoteFatal(const std::string &message);
extern bool gdbmFatalPending;
void Gdbm_RunPendingFatal();

// --- oxbow_open.cpp ---
int Gdbm_OpenCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept;

// --- oxbow_handle.cpp ---
int Gdbm_Cmd(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept;
void Gdbm_CmdDeleted(ClientData cd) noexcept;

// --- oxbow_recover.cpp: damaged files ---
// handle recover ?options?
int Gdbm_Recover(Gdbm_Handle *h, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
// After an operation on h failed with gdbm error `code` (not a missing key):
// notes an error that left the file needing recovery for -fatal_func, and,
// when allowed and h is a writer, recovers a damaged file (keeping a backup).
// True when the operation should be tried once more; otherwise `note` may
// hold a sentence to add to the error message.
bool Gdbm_Mend(Gdbm_Handle *h, int code, bool mayRecover, std::string &note);

// Runs `op` (returning 0 or a gdbm error number) on h; after a failure that
// Gdbm_Mend can mend, runs it once more. Returns op's last result.
template <class Op> int Gdbm_Guard(Gdbm_Handle *h, std::string &note, Op &&op)
{
    int code = op();
    if (code == 0 || code == GDBM_ITEM_NOT_FOUND) {
        return code;
    }
    if (Gdbm_Mend(h, code, true, note)) {
        code = op();
        if (code != 0 && code != GDBM_ITEM_NOT_FOUND) {
            Gdbm_Mend(h, code, false, note);
        }
    }
    return code;
}

// --- oxbow_array.cpp ---
// Ties the array `name` (resolved in the current scope) to h, loading every
// key when h->fullCache is set; sets h->hasArray on success.
int Gdbm_Create_Array(Tcl_Interp *interp, const char *name, Gdbm_Handle *h);
int fillCompleteArray(Tcl_Interp *interp, Gdbm_Handle *h, const char *name, bool overwrite);
// A mirror operation on the tied array, if there is one; GDBM_ERRNO 0 either way.
int Gdbm_ArrayTrace_Proc(Gdbm_Handle *h, Tcl_Interp *interp, Tcl_Obj *key, Tcl_Obj *value,
                         int operation);
int Gdbm_Attach(Gdbm_Handle *h, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int Gdbm_Detach(Gdbm_Handle *h, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

#endif // OXBOW_H
