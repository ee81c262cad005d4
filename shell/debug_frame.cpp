// frame_description and the frame's identity. With the Tcl release the shell
// was built for, the current command frame is read directly
// (shell_tclint.h); on any other release everything goes through `info
// frame`'s own command procedure, which gives the same descriptions at a
// higher cost and identifies frames only by their depth.
#include "debug_frame.h"

#include "shell_tclint.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{

Tcl_Obj *held(const char *text)
{
    Tcl_Obj *obj = Tcl_NewStringObj(text, -1);
    Tcl_IncrRefCount(obj);
    return obj;
}

// The words of "frame" and "frame 0".
struct info_frame_words {
    Tcl_Obj *frame, *zero;
};

const info_frame_words &words()
{
    static const info_frame_words w = {held("frame"), held("0")};
    return w;
}

// `info frame` called directly (no new command frame is pushed) with the
// words given, "frame" included. Its result, held for the caller, or nullptr
// when it fails; the interpreter's result is left as it was.
Tcl_Obj *ask_info_frame(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    static Tcl_CmdInfo info_frame;
    static bool found = false;
    if (!found) {
        if (!Tcl_GetCommandInfo(interp, "::tcl::info::frame", &info_frame) || !info_frame.objProc) {
            return nullptr;
        }
        found = true;
    }
    Tcl_Obj *saved = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(saved);
    int code = info_frame.objProc(info_frame.objClientData, interp, objc, objv);
    Tcl_Obj *answer = nullptr;
    if (code == TCL_OK) {
        answer = Tcl_GetObjResult(interp);
        Tcl_IncrRefCount(answer);
    }
    Tcl_SetObjResult(interp, saved);
    Tcl_DecrRefCount(saved);
    return answer;
}

// The number of command frames, as plain `info frame` gives it; 0 when it
// cannot be asked.
int frame_depth_from_info(Tcl_Interp *interp)
{
    Tcl_Obj *objv[1] = {words().frame};
    Tcl_Obj *depth = ask_info_frame(interp, 1, objv);
    if (!depth) return 0;
    int n = 0;
    if (Tcl_GetIntFromObj(nullptr, depth, &n) != TCL_OK) n = 0;
    Tcl_DecrRefCount(depth);
    return n;
}

// FNV-1a: a command key of the public path stands for a description by its
// hash.
uint64_t text_hash(const char *text)
{
    uint64_t hash = 14695981039346656037ull;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p)
        hash = (hash ^ *p) * 1099511628211ull;
    return hash;
}

// Suspensions in force (trace_suspension), for the public path, where the
// interpreter's own flag cannot be set.
int suspensions = 0;

} // namespace

bool has_command_frame(Tcl_Interp *interp)
{
    if (tclint_usable()) return tclint_has_command_frame(interp);
    return frame_depth_from_info(interp) > 0;
}

Tcl_Obj *frame_description_from_info(Tcl_Interp *interp)
{
    if (!has_command_frame(interp)) return nullptr;
    // "frame 0" called directly names the current frame: what `info frame
    // -1` gives when evaluated as a script from inside the trace callback.
    const info_frame_words &w = words();
    Tcl_Obj *objv[2] = {w.frame, w.zero};
    return ask_info_frame(interp, 2, objv);
}

Tcl_Obj *frame_description(Tcl_Interp *interp)
{
    if (tclint_usable()) {
        if (!tclint_has_command_frame(interp)) return nullptr;
        if (Tcl_Obj *frame = tclint_frame_description(interp)) return frame;
    }
    return frame_description_from_info(interp);
}

command_key current_command_key(Tcl_Interp *interp)
{
    command_key key;
    if (tclint_usable()) {
        tclint_command_place(interp, &key.frame, &key.place);
    } else if (Tcl_Obj *frame = frame_description_from_info(interp)) {
        // The frame's depth and what `info frame` says of the command: a
        // command traced deeper with the same description at the same depth
        // is taken as the one before it dispatched again.
        key.frame =
            reinterpret_cast<const void *>(static_cast<uintptr_t>(frame_depth_from_info(interp)));
        key.place =
            reinterpret_cast<const void *>(static_cast<uintptr_t>(text_hash(Tcl_GetString(frame))));
        Tcl_DecrRefCount(frame);
    }
    return key;
}

bool source_frame_position(Tcl_Obj *frame, const char **file, int *line)
{
    Tcl_Obj *type = nullptr, *line_obj = nullptr, *file_obj = nullptr;
    if (Tcl_ListObjIndex(nullptr, frame, 1, &type) != TCL_OK || !type) return false;
    if (std::strcmp(Tcl_GetString(type), "source") != 0) return false;
    if (Tcl_ListObjIndex(nullptr, frame, 3, &line_obj) != TCL_OK || !line_obj) return false;
    if (Tcl_ListObjIndex(nullptr, frame, 5, &file_obj) != TCL_OK || !file_obj) return false;
    // Lines are integer objects; reading them as such spares a string rep.
    if (Tcl_GetIntFromObj(nullptr, line_obj, line) != TCL_OK)
        *line = std::atoi(Tcl_GetString(line_obj));
    *file = Tcl_GetString(file_obj);
    return true;
}

bool traces_suspended()
{
    return suspensions > 0;
}

trace_suspension::trace_suspension(Tcl_Interp *interp)
    : interp_(interp), internal_(tclint_usable()),
      was_set_(internal_ && tclint_traces_skipped(interp))
{
    ++suspensions;
    if (internal_) tclint_skip_traces(interp, true);
}

trace_suspension::~trace_suspension()
{
    --suspensions;
    if (internal_ && !was_set_) tclint_skip_traces(interp_, false);
}
