// Tcl's internals used by the shell (see shell_tclint.h): the description
// of the current command frame built the way `info frame` builds it, the
// frame's identity and the interpreter's trace flag. Tcl does not export the
// routine behind `info frame`; the common case, a command in bytecode inside
// the global frame or a named procedure, is built here directly with shared
// key objects, and every other frame is left to `info frame` itself.
#include "shell_tclint.h"

#include <tclInt.h>

#include <cstdint>
#include <cstring>

namespace
{

bool matched = false; // the running Tcl is the compile-time release
bool checked = false;
bool wanted = true; // tests may turn the internals off

// Objects shared by every description: the keys and the type names.
struct frame_words {
    Tcl_Obj *type, *line, *file, *cmd, *proc, *level;
    Tcl_Obj *source, *eval;
};

Tcl_Obj *held(const char *text)
{
    Tcl_Obj *obj = Tcl_NewStringObj(text, -1);
    Tcl_IncrRefCount(obj);
    return obj;
}

const frame_words &words()
{
    static const frame_words w = {held("type"), held("line"),  held("file"),   held("cmd"),
                                  held("proc"), held("level"), held("source"), held("eval")};
    return w;
}

Interp *internal(Tcl_Interp *interp)
{
    return reinterpret_cast<Interp *>(interp);
}

// The "level" pair: present when the frame's call frame is on the chain of
// visible frames, counted from the current variable frame.
bool relative_level(Interp *iPtr, CmdFrame *framePtr, int *level)
{
    if (!framePtr->framePtr || !iPtr->varFramePtr) return false;
    for (CallFrame *idx = iPtr->varFramePtr; idx; idx = idx->callerVarPtr) {
        if (idx == framePtr->framePtr) {
            *level = iPtr->varFramePtr->level - framePtr->framePtr->level;
            return true;
        }
    }
    return false;
}

// Full names of procedures. A name is reused while its command is the same
// live command under the same hash entry and epoch (rename and deletion
// change those); the cache holds a reference so a freed command's memory can
// never pass for it.
struct proc_name_entry {
    Command *cmd = nullptr;
    int epoch = 0;
    Tcl_HashEntry *entry = nullptr;
    Tcl_Obj *name = nullptr;
};
proc_name_entry proc_names[64];

// A borrowed reference to the full name of the procedure's command.
Tcl_Obj *proc_name(Interp *iPtr, Command *cmdPtr)
{
    proc_name_entry &e = proc_names[(reinterpret_cast<uintptr_t>(cmdPtr) >> 4) & 63];
    if (e.cmd == cmdPtr && e.epoch == cmdPtr->cmdEpoch && e.entry == cmdPtr->hPtr &&
        !(cmdPtr->flags & CMD_IS_DELETED)) {
        return e.name;
    }
    if (e.cmd) {
        TclCleanupCommandMacro(e.cmd);
        Tcl_DecrRefCount(e.name);
    }
    e.cmd = cmdPtr;
    cmdPtr->refCount++;
    e.epoch = cmdPtr->cmdEpoch;
    e.entry = cmdPtr->hPtr;
    e.name = Tcl_NewObj();
    Tcl_IncrRefCount(e.name);
    Tcl_GetCommandFullName(reinterpret_cast<Tcl_Interp *>(iPtr),
                           reinterpret_cast<Tcl_Command>(cmdPtr), e.name);
    return e.name;
}

// What a bytecode frame's description is made of.
struct frame_parts {
    const char *cmd;
    int len;
    bool has_line;
    int line;
    Tcl_Obj *path; // nullptr unless a source frame
    Tcl_Obj *proc; // nullptr outside procedures
    bool has_level;
    int level;
};

// Descriptions already built, found by the command's source text. A cached
// list is handed out again only when every part it was built from is equal
// (the command text compared byte for byte), so it is exactly the list that
// would be built now; a loop then costs no allocation per command.
struct description_entry {
    frame_parts parts{};
    Tcl_Obj *cmd_obj = nullptr; // element of list
    Tcl_Obj *list = nullptr;    // held
};
description_entry descriptions[1024];

description_entry &slot_for(const frame_parts &p)
{
    uintptr_t key = reinterpret_cast<uintptr_t>(p.cmd) ^ static_cast<uintptr_t>(p.line) * 40503u;
    return descriptions[(key ^ (key >> 10)) & 1023];
}

bool same_parts(const description_entry &e, const frame_parts &p, const char *text)
{
    const frame_parts &q = e.parts;
    if (!e.list || q.cmd != p.cmd || q.len != p.len || q.has_line != p.has_line ||
        q.line != p.line || q.path != p.path || q.proc != p.proc || q.has_level != p.has_level ||
        q.level != p.level) {
        return false;
    }
    int length = 0;
    const char *cached = Tcl_GetStringFromObj(e.cmd_obj, &length);
    return length == p.len && std::memcmp(cached, text, static_cast<size_t>(p.len)) == 0;
}

Tcl_Obj *build_list(const frame_parts &p, Tcl_Obj *cmd_obj)
{
    const frame_words &w = words();
    Tcl_Obj *items[12];
    int n = 0;
    items[n++] = w.type;
    items[n++] = p.path ? w.source : w.eval;
    if (p.has_line) {
        items[n++] = w.line;
        items[n++] = Tcl_NewIntObj(p.line);
    }
    if (p.path) {
        items[n++] = w.file;
        items[n++] = p.path;
    }
    items[n++] = w.cmd;
    items[n++] = cmd_obj;
    if (p.proc) {
        items[n++] = w.proc;
        items[n++] = p.proc;
    }
    if (p.has_level) {
        items[n++] = w.level;
        items[n++] = Tcl_NewIntObj(p.level);
    }
    return Tcl_NewListObj(n, items);
}

// The description of a bytecode frame, or nullptr when this frame needs
// something the fast path does not build (lambdas, methods, frames whose
// source is not known).
Tcl_Obj *bytecode_frame(Interp *iPtr, CmdFrame *framePtr)
{
    Proc *procPtr = framePtr->framePtr ? framePtr->framePtr->procPtr : nullptr;
    if (procPtr && !procPtr->cmdPtr->hPtr) return nullptr;

    CmdFrame copy = *framePtr;
    TclGetSrcInfoForPc(&copy);
    // TclGetSrcInfoForPc gave a source frame's path a reference of ours.
    Tcl_Obj *path = copy.type == TCL_LOCATION_SOURCE ? copy.data.eval.path : nullptr;
    if ((!copy.cmdObj && !copy.cmd) ||
        (copy.type != TCL_LOCATION_SOURCE && copy.type != TCL_LOCATION_BC &&
         copy.type != TCL_LOCATION_EVAL)) {
        if (path) Tcl_DecrRefCount(path);
        return nullptr;
    }

    // The command's text: the object the trace machinery already made for
    // the frame, else the span of the bytecode's source.
    const char *text = copy.cmd;
    int length = copy.len;
    if (copy.cmdObj) text = Tcl_GetStringFromObj(copy.cmdObj, &length);

    frame_parts parts{};
    parts.cmd = copy.cmd; // the cache key: a place in the bytecode's source
    parts.len = length;
    parts.has_line = copy.line != nullptr;
    parts.line = copy.line ? copy.line[0] : 0;
    parts.path = path;
    parts.proc = procPtr ? proc_name(iPtr, procPtr->cmdPtr) : nullptr;
    parts.has_level = relative_level(iPtr, framePtr, &parts.level);

    Tcl_Obj *list;
    if (!copy.cmd) {
        list = build_list(parts, copy.cmdObj);
    } else {
        description_entry &e = slot_for(parts);
        if (!same_parts(e, parts, text)) {
            if (e.list) Tcl_DecrRefCount(e.list);
            e.cmd_obj = copy.cmdObj ? copy.cmdObj : Tcl_NewStringObj(text, length);
            e.list = build_list(parts, e.cmd_obj);
            Tcl_IncrRefCount(e.list);
            e.parts = parts;
        }
        list = e.list;
    }
    Tcl_IncrRefCount(list);
    if (path) Tcl_DecrRefCount(path);
    return list;
}

} // namespace

void tclint_check_release()
{
    int major = 0;
    int minor = 0;
    int patch_level = 0;
    int type = 0;
    Tcl_GetVersion(&major, &minor, &patch_level, &type);
    matched = tclint_release_matches(major, minor, patch_level);
    checked = true;
}

bool tclint_usable()
{
    if (!checked) tclint_check_release();
    return matched && wanted;
}

bool tclint_release_matches(int major, int minor, int patch_level)
{
    return major == TCL_MAJOR_VERSION && minor == TCL_MINOR_VERSION &&
           patch_level == TCL_RELEASE_SERIAL;
}

void tclint_use(bool use)
{
    wanted = use;
}

bool tclint_has_command_frame(Tcl_Interp *interp)
{
    return internal(interp)->cmdFramePtr != nullptr;
}

Tcl_Obj *tclint_frame_description(Tcl_Interp *interp)
{
    Interp *iPtr = internal(interp);
    CmdFrame *framePtr = iPtr->cmdFramePtr;
    if (!framePtr || framePtr->type != TCL_LOCATION_BC) return nullptr;
    return bytecode_frame(iPtr, framePtr);
}

void tclint_command_place(Tcl_Interp *interp, const void **frame, const void **place)
{
    CmdFrame *framePtr = internal(interp)->cmdFramePtr;
    *frame = framePtr;
    *place = nullptr;
    if (!framePtr) return;
    *place = framePtr->type == TCL_LOCATION_BC || framePtr->type == TCL_LOCATION_PREBC
                 ? static_cast<const void *>(framePtr->data.tebc.pc)
                 : static_cast<const void *>(framePtr->cmd);
}

bool tclint_traces_skipped(Tcl_Interp *interp)
{
    return (internal(interp)->flags & INTERP_TRACE_IN_PROGRESS) != 0;
}

void tclint_skip_traces(Tcl_Interp *interp, bool skip)
{
    if (skip) {
        internal(interp)->flags |= INTERP_TRACE_IN_PROGRESS;
    } else {
        internal(interp)->flags &= ~INTERP_TRACE_IN_PROGRESS;
    }
}
