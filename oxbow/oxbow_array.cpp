// Tied arrays: a Tcl array whose elements mirror a database, kept in step
// by a variable trace and by the handle's own subcommands.
#include "oxbow.h"
#include "oxbow_datum.h"

#include <lumo/no_throw.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <cstring>
#include <string>

namespace
{

constexpr int traceFlags = TCL_TRACE_READS | TCL_TRACE_WRITES | TCL_TRACE_UNSETS | TCL_TRACE_ARRAY;

// Reasons handed back to Tcl by the trace; one interpreter thread.
char errMsg[256];

char *VariableProc(ClientData cd, Tcl_Interp *interp, const char *name1, const char *name2,
                   int flags) noexcept;

char *traceError(const Gdbm_Handle *h, int code, const std::string &note)
{
    std::snprintf(errMsg, sizeof errMsg, "%d: %s%s", code, Gdbm_Message(h, code).c_str(),
                  note.c_str());
    return errMsg;
}

// An element name as a gdbm key, under the handle's trailing-NUL rule.
datum elementKey(const Gdbm_Handle *h, const char *element)
{
    return datum{const_cast<char *>(element),
                 static_cast<int>(std::strlen(element)) + (h->trailingNull ? 1 : 0)};
}

// Does the variable `name`, as resolved in the current scope, carry h's trace?
bool carriesTrace(Tcl_Interp *interp, const char *name, Gdbm_Handle *h)
{
    ClientData cd = nullptr;
    while ((cd = Tcl_VarTraceInfo2(interp, name, nullptr, 0, VariableProc, cd)) != nullptr) {
        if (cd == h->tie.token) {
            return true;
        }
    }
    return false;
}

// Runs a command for its result without disturbing the interpreter's own.
std::string quietResult(Tcl_Interp *interp, std::initializer_list<const char *> words)
{
    Gdbm_ObjRef command(Tcl_NewObj());
    for (const char *word : words) {
        Tcl_ListObjAppendElement(nullptr, command.get(), Tcl_NewStringObj(word, -1));
    }
    Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
    std::string result;
    if (Tcl_EvalObjEx(interp, command.get(), 0) == TCL_OK) {
        result = Tcl_GetString(Tcl_GetObjResult(interp));
    }
    Tcl_RestoreInterpState(interp, state);
    return result;
}

// Notes where the freshly traced array lives: a namespace variable by its
// qualified name, which any scope can use; a procedure's local by the level
// of its call frame.
void recordTie(Tcl_Interp *interp, const char *name, Gdbm_Handle *h)
{
    h->tie.handleName = name;
    h->tie.qualified = false;
    h->tie.level = 0;
    std::string full = quietResult(interp, {"::namespace", "which", "-variable", name});
    if (!full.empty() && carriesTrace(interp, full.c_str(), h)) {
        h->tie.varName = full;
        h->tie.qualified = true;
        return;
    }
    h->tie.varName = name;
    h->tie.level = std::atoi(quietResult(interp, {"::info", "level"}).c_str());
}

// Holds the trace back while the handle changes its own array.
class Mirroring
{
public:
    explicit Mirroring(Gdbm_Handle *h) : h_(h) { h_->mirroring = true; }
    ~Mirroring() { h_->mirroring = false; }
    Mirroring(const Mirroring &) = delete;
    Mirroring &operator=(const Mirroring &) = delete;

private:
    Gdbm_Handle *h_;
};

// A mirror operation on the array as seen from where it was tied. Called
// from a deeper procedure (a global array used by a helper proc, say) the
// plain name would make a stray local array, so the operation then runs in
// the array's own call frame.
void mirror(Gdbm_Handle *h, Tcl_Interp *interp, Tcl_Obj *key, Tcl_Obj *value, int operation)
{
    const char *name = h->tie.varName.c_str();
    Mirroring hold(h);
    if (h->tie.qualified || carriesTrace(interp, name, h)) {
        switch (operation) {
        case GDBM_SETVAR: {
            Gdbm_ObjRef nameObj(Tcl_NewStringObj(name, -1));
            Tcl_ObjSetVar2(interp, nameObj.get(), key, value, 0);
            break;
        }
        case GDBM_DELVAR:
            Tcl_UnsetVar2(interp, name, Tcl_GetString(key), 0);
            break;
        case GDBM_UNSETARRAY:
            Tcl_UntraceVar2(interp, name, nullptr, traceFlags, VariableProc, h->tie.token);
            delete h->tie.token;
            h->tie.token = nullptr;
            Tcl_UnsetVar2(interp, name, nullptr, 0);
            break;
        }
        return;
    }
    Tcl_Obj *target = Tcl_NewStringObj(name, -1);
    if (key != nullptr) {
        Tcl_AppendStringsToObj(target, "(", Tcl_GetString(key), ")", nullptr);
    }
    Tcl_Obj *words[3];
    int count = 0;
    if (operation == GDBM_SETVAR) {
        words[count++] = Tcl_NewStringObj("::set", -1);
        words[count++] = target;
        words[count++] = value;
    } else {
        words[count++] = Tcl_NewStringObj("::unset", -1);
        words[count++] = Tcl_NewStringObj("-nocomplain", -1);
        words[count++] = target;
    }
    Gdbm_ObjRef uplevel(Tcl_NewStringObj("::uplevel", -1));
    Gdbm_ObjRef level(Tcl_ObjPrintf("#%d", h->tie.level));
    Gdbm_ObjRef script(Tcl_NewListObj(count, words));
    Tcl_Obj *objv[] = {uplevel.get(), level.get(), script.get()};
    Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
    Tcl_EvalObjv(interp, 3, objv, 0);
    Tcl_RestoreInterpState(interp, state);
    if (operation == GDBM_UNSETARRAY && h->tie.token != nullptr) {
        // The variable could not be found: its trace must not reach h.
        h->tie.token->handle = nullptr;
        h->tie.token = nullptr;
    }
}

// Write of an element: store it (an insert that finds the key replaces it).
char *storeElement(Gdbm_Handle *h, Tcl_Interp *interp, const char *name1, const char *name2)
{
    Tcl_Obj *value = Tcl_GetVar2Ex(interp, name1, name2, 0);
    if (value == nullptr) {
        return nullptr;
    }
    datum key = elementKey(h, name2);
    datum data = Gdbm_Datum(h, value);
    std::string note;
    int code = Gdbm_Guard(
        h, note, [&] { return gdbm_store(h->dbf, key, data, GDBM_REPLACE) == 0 ? 0 : gdbm_errno; });
    return code == 0 ? nullptr : traceError(h, code, note);
}

// Read of an element not loaded yet: fetch it. A missing key leaves the
// element missing, and the read fails as Tcl's own.
void loadElement(Gdbm_Handle *h, Tcl_Interp *interp, const char *name1, const char *name2)
{
    Gdbm_ObjRef arrayName(Tcl_NewStringObj(name1, -1));
    Gdbm_ObjRef element(Tcl_NewStringObj(name2, -1));
    if (Tcl_ObjGetVar2(interp, arrayName.get(), element.get(), 0) != nullptr) {
        return;
    }
    datum key = elementKey(h, name2);
    Gdbm_OwnedDatum value(datum{nullptr, 0});
    std::string note;
    Gdbm_Guard(h, note, [&] {
        value = Gdbm_OwnedDatum(gdbm_fetch(h->dbf, key));
        return value ? 0 : gdbm_errno;
    });
    if (value) {
        Gdbm_ObjRef valueObj(value.toObj());
        Tcl_ObjSetVar2(interp, arrayName.get(), element.get(), valueObj.get(), 0);
    }
}

// Unset of an element: the key goes too. The unset happens regardless.
char *deleteElement(Gdbm_Handle *h, Tcl_Interp *interp, const char *name2)
{
    datum key = elementKey(h, name2);
    std::string note;
    int code = Gdbm_Guard(h, note, [&] { return gdbm_delete(h->dbf, key) == 0 ? 0 : gdbm_errno; });
    if (code == 0) {
        return nullptr;
    }
    Tcl_AppendResult(interp, "error: ", h->tie.handleName.c_str(), " delete - ",
                     Gdbm_Message(h, code).c_str(), note.c_str(), nullptr);
    Gdbm_SetErrno(interp, code);
    return traceError(h, code, note);
}

char *traceOperation(Gdbm_TieToken *token, Tcl_Interp *interp, const char *name1, const char *name2,
                     int flags);

// The trace; a -fatal_func command runs once the operation is over.
char *VariableProc(ClientData cd, Tcl_Interp *interp, const char *name1, const char *name2,
                   int flags) noexcept
{
    return lumo::GuardTrace([&] {
        char *reason =
            traceOperation(static_cast<Gdbm_TieToken *>(cd), interp, name1, name2, flags);
        if (gdbmFatalPending) {
            Gdbm_RunPendingFatal();
        }
        return reason;
    });
}

char *traceOperation(Gdbm_TieToken *token, Tcl_Interp *interp, const char *name1, const char *name2,
                     int flags)
{
    Gdbm_Handle *h = token->handle;
    if ((flags & TCL_TRACE_UNSETS) && name2 == nullptr) {
        // The whole array is going (unset, procedure return, interpreter
        // deletion), and this trace with it; so is the handle, unless it is
        // the handle itself that unsets the array.
        if (!(flags & TCL_TRACE_DESTROYED)) {
            Tcl_UntraceVar2(interp, name1, nullptr, traceFlags, VariableProc, token);
        }
        delete token;
        if (h != nullptr) {
            h->tie.token = nullptr;
            if (!h->mirroring) {
                Gdbm_ReleaseHandle(h);
            }
        }
        return nullptr;
    }
    if (h == nullptr || h->mirroring) {
        return nullptr;
    }
    if (flags & TCL_TRACE_UNSETS) {
        return deleteElement(h, interp, name2);
    }
    if (flags & TCL_TRACE_ARRAY) {
        if (!h->fullCache) {
            Gdbm_Hold hold(h);
            fillCompleteArray(interp, h, name1, false);
            h->fullCache = 1;
        }
        return nullptr;
    }
    if (name2 == nullptr) {
        return const_cast<char *>("variable is array");
    }
    if (flags & TCL_TRACE_WRITES) {
        return storeElement(h, interp, name1, name2);
    }
    if (flags & TCL_TRACE_READS) {
        loadElement(h, interp, name1, name2);
    }
    return nullptr;
}

void reportSetFailure(const char *name, Tcl_Obj *key, Tcl_Obj *value)
{
    Gdbm_ObjRef line(Tcl_ObjPrintf("Error setting %s(%s) to %s\n", name, Tcl_GetString(key),
                                   Tcl_GetString(value)));
    if (Tcl_Channel out = Tcl_GetStdChannel(TCL_STDOUT)) {
        Tcl_WriteObj(out, line.get());
    } else {
        std::fputs(Tcl_GetString(line.get()), stdout);
    }
}

} // namespace

int fillCompleteArray(Tcl_Interp *interp, Gdbm_Handle *h, const char *name, bool overwrite)
{
    Gdbm_ObjRef nameObj(Tcl_NewStringObj(name, -1));
    int visited = 0;
    std::string note;
    // Reading and setting elements runs the traces a script put on them,
    // which may close the handle or unset the array: the load stops there.
    Gdbm_Guard(h, note, [&] {
        return Gdbm_WalkKeys(h, [&](const Gdbm_OwnedDatum &key) {
            ++visited;
            Gdbm_ObjRef keyObj(key.toObj());
            if (!overwrite && Tcl_ObjGetVar2(interp, nameObj.get(), keyObj.get(), 0) != nullptr) {
                return;
            }
            if (h->dbf == nullptr) {
                return;
            }
            Gdbm_OwnedDatum value(gdbm_fetch(h->dbf, key.get()));
            if (value) {
                Gdbm_ObjRef valueObj(value.toObj());
                if (Tcl_ObjSetVar2(interp, nameObj.get(), keyObj.get(), valueObj.get(), 0) ==
                    nullptr) {
                    reportSetFailure(name, keyObj.get(), valueObj.get());
                }
            }
        });
    });
    return visited;
}

int Gdbm_Create_Array(Tcl_Interp *interp, const char *name, Gdbm_Handle *h)
{
    // Setting elements runs any traces a script put on them.
    Gdbm_Hold hold(h);
    if (Tcl_GetVar2(interp, name, nullptr, 0) != nullptr) {
        return Gdbm_FailArgs(interp, OXBOW_OPT_ILLEGAL,
                             std::string("error: cannot tie '") + name +
                                 "': a scalar variable of that name exists.");
    }
    // One element makes the variable an array; the trace is not there yet,
    // so nothing is stored back. An empty database still gets an (empty)
    // array, so that the array exists and can be unset like any other.
    Gdbm_OwnedDatum first(datum{nullptr, 0});
    std::string note;
    Gdbm_Guard(h, note, [&] {
        gdbm_errno = GDBM_NO_ERROR;
        first = Gdbm_OwnedDatum(gdbm_firstkey(h->dbf));
        return first ? 0 : gdbm_errno;
    });
    if (!first) {
        quietResult(interp, {"::array", "set", name, ""});
        if (quietResult(interp, {"::array", "exists", name}) != "1") {
            return Gdbm_FailArgs(interp, OXBOW_OPT_ILLEGAL,
                                 std::string("error: cannot make an array named '") + name + "'.");
        }
    } else {
        Gdbm_OwnedDatum value(gdbm_fetch(h->dbf, first.get()));
        if (value) {
            Gdbm_ObjRef nameObj(Tcl_NewStringObj(name, -1));
            Gdbm_ObjRef key(first.toObj());
            Gdbm_ObjRef valueObj(value.toObj());
            if (Tcl_ObjSetVar2(interp, nameObj.get(), key.get(), valueObj.get(),
                               TCL_LEAVE_ERR_MSG) == nullptr) {
                Gdbm_SetErrno(interp, OXBOW_OPT_ILLEGAL);
                return TCL_ERROR;
            }
        }
    }
    if (h->fullCache && !hold.closed()) {
        fillCompleteArray(interp, h, name, true);
    }
    if (hold.closed()) {
        return Gdbm_Fail(interp, OXBOW_OPT_ILLEGAL,
                         std::string("error: '") + name + "' was closed while its array was tied.");
    }
    auto *token = new Gdbm_TieToken{h};
    if (Tcl_TraceVar2(interp, name, nullptr, traceFlags, VariableProc, token) != TCL_OK) {
        delete token;
        Gdbm_SetErrno(interp, OXBOW_OPT_ILLEGAL);
        return TCL_ERROR;
    }
    h->tie.token = token;
    h->hasArray = 1;
    recordTie(interp, name, h);
    return TCL_OK;
}

int Gdbm_ArrayTrace_Proc(Gdbm_Handle *h, Tcl_Interp *interp, Tcl_Obj *key, Tcl_Obj *value,
                         int operation)
{
    if (!h->hasArray) {
        return Gdbm_HandleOk(h, interp);
    }
    Gdbm_Hold hold(h); // the element traces may close the handle
    mirror(h, interp, key, value, operation);
    if (operation == GDBM_UNSETARRAY) {
        h->hasArray = 0;
        h->fullCache = 0;
    }
    return Gdbm_HandleOk(h, interp);
}

// handle attach_array ?-full_cache?
int Gdbm_Attach(Gdbm_Handle *h, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    Gdbm_Hold hold(h);
    const char *name = Tcl_GetString(objv[0]);
    if (h->hasArray) {
        return Gdbm_Fail(interp, OXBOW_OPT_ILLEGAL,
                         std::string("error: Gdbm_Attach - '") + name +
                             "' already has an array attached.\n");
    }
    h->fullCache = objc == 3 && std::strcmp(Tcl_GetString(objv[2]), "-full_cache") == 0;
    if (Gdbm_Create_Array(interp, name, h) != TCL_OK) {
        h->fullCache = 0;
        return TCL_ERROR;
    }
    return Gdbm_Ok(interp);
}

// handle detach_array: the array goes, the database keeps its data.
int Gdbm_Detach(Gdbm_Handle *h, Tcl_Interp *interp, int, Tcl_Obj *const objv[])
{
    if (!h->hasArray) {
        return Gdbm_Fail(interp, OXBOW_OPT_ILLEGAL,
                         std::string("error: Gdbm_Detach - '") + Tcl_GetString(objv[0]) +
                             "' there is no array to detach.\n");
    }
    return Gdbm_ArrayTrace_Proc(h, interp, nullptr, nullptr, GDBM_UNSETARRAY);
}
