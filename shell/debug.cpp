// Debugger engine: the execution trace that decides, before every command,
// whether to stop, and the command loop served while stopped.
#include "debug.h"

#include "alloc.h"
#include "debug_bgerror.h"
#include "debug_frame.h"
#include "debug_link.h"
#include "debug_report.h"
#include "lists.h"
#include "shell_tclint.h"
#include "socket.h"

#include <lumo/no_throw.h>

#include <cstdlib>
#include <cstring>
#include <string>

struct run_to_cursor_record run_to_cursor_target = {0, nullptr, 0};
int step_mode = DEBUG_RUN;
int step_level = 0;

namespace
{

// The frame description is an immutable list value, so keeping a reference
// to it is as good as a copy of its text (and builds the text only when an
// error report reads it).
void remember_position(Tcl_Obj *frame)
{
    Tcl_IncrRefCount(frame);
    clear_where_text();
    where_text = frame;
}

// A received message as an owned, zero-terminated string.
std::string receive_payload()
{
    char *buffer = nullptr;
    int n = receive_message(&buffer);
    buffer[n] = '\0';
    std::string text(buffer, static_cast<size_t>(n));
    free(buffer);
    return text;
}

// Splits a "file line" payload in the script's interpreter. False when it is
// not a list or has fewer than two elements.
bool file_and_line(Tcl_Interp *interp, const std::string &payload, std::string &file, int &line)
{
    int count = 0;
    const char **words = nullptr;
    if (Tcl_SplitList(interp, payload.c_str(), &count, &words) != TCL_OK) {
        Tcl_ResetResult(interp);
        return false;
    }
    bool ok = count >= 2;
    if (ok) {
        file = words[0];
        line = std::atoi(words[1]);
    }
    Tcl_Free(reinterpret_cast<char *>(words));
    return ok;
}

// The run-to-cursor file is normalised in the script's interpreter, with the
// name passed as one word so that no character of it is read as script.
void set_run_to_cursor(Tcl_Interp *interp, const std::string &file, int line)
{
    Tcl_Obj *objv[3] = {Tcl_NewStringObj("file", -1), Tcl_NewStringObj("normalize", -1),
                        Tcl_NewStringObj(file.c_str(), static_cast<int>(file.size()))};
    for (Tcl_Obj *obj : objv)
        Tcl_IncrRefCount(obj);
    Tcl_EvalObjv(interp, 3, objv, 0);
    for (Tcl_Obj *obj : objv)
        Tcl_DecrRefCount(obj);
    free(run_to_cursor_target.normalised_file);
    run_to_cursor_target.normalised_file = shell_strdup(Tcl_GetStringResult(interp));
    run_to_cursor_target.line = line;
    run_to_cursor_target.pending = 1;
}

const char COMPLETE[] = "<<complete>>";

// A breakpoint that a toggle added makes its file a project source, so that
// no breakpoint is silently missed in a file the project did not list.
void adopt_breakpoint_file(const char *name, int line)
{
    for (breakpoint_record *b = breakpoint_list.first; b; b = b->next) {
        if (b->line != line || std::strcmp(b->name, name) != 0) continue;
        if (!string_list_contains(&source_list, b->normalised_name)) add_source(b->normalised_name);
        return;
    }
}

// Receives a "file line" list payload and acts on it when it splits into two
// words or more; the reply is "<<complete>>" either way.
template <typename Act> void serve_location(Tcl_Interp *interp, Act act)
{
    std::string file;
    int line = 0;
    if (file_and_line(interp, receive_payload(), file, line)) act(file, line);
    send_message(COMPLETE);
}

// Serves IDE commands until one resumes the script. level is the nesting
// level of the command at which execution stopped.
void command_loop(Tcl_Interp *interp, int level)
{
    for (;;) {
        int kind = receive_kind();
        step_mode = kind;
        switch (kind) {
        case DEBUG_RUN:
        case DEBUG_STEP_INTO:
            return;
        case DEBUG_STEP_OVER:
            step_level = level;
            return;
        case DEBUG_STEP_OUT:
            step_level = level - 1 < 1 ? 1 : level - 1;
            return;
        case DEBUG_ADD_WATCH_VARIABLE:
            add_watch(receive_payload().c_str());
            send_message(watch_section(interp).c_str());
            break;
        case DEBUG_REMOVE_WATCH_VARIABLE:
            remove_watch(receive_payload().c_str());
            send_message(COMPLETE);
            break;
        case DEBUG_TOGGLE_BREAKPOINT:
            serve_location(interp, [](const std::string &file, int line) {
                toggle_breakpoint(file.c_str(), line);
                adopt_breakpoint_file(file.c_str(), line);
            });
            break;
        case DEBUG_CLEAR_ALL_BREAKPOINTS:
            clear_breakpoints();
            send_message(COMPLETE);
            break;
        case DEBUG_RUN_TO_CURSOR:
            serve_location(interp, [interp](const std::string &file, int line) {
                set_run_to_cursor(interp, file, line);
            });
            return;
        case DEBUG_GETVAR:
            send_message(getvar_reply(interp, receive_payload().c_str()).c_str());
            break;
        case DEBUG_EVAL:
            send_message(eval_reply(interp, receive_payload().c_str()).c_str());
            break;
        default: // DEBUG_BREAK and unknown kinds while stopped
            break;
        }
    }
}

// What a stop must leave as it found it: the interpreter's state (result,
// return options) and the global errorInfo and errorCode variables, which
// failed evaluations while stopped would otherwise overwrite.
class saved_interp_state
{
public:
    explicit saved_interp_state(Tcl_Interp *interp)
        : interp_(interp), state_(Tcl_SaveInterpState(interp, TCL_OK)),
          error_info_(global("errorInfo")), error_code_(global("errorCode"))
    {
    }
    ~saved_interp_state()
    {
        restore_global("errorInfo", error_info_);
        restore_global("errorCode", error_code_);
        Tcl_RestoreInterpState(interp_, state_);
    }
    saved_interp_state(const saved_interp_state &) = delete;
    saved_interp_state &operator=(const saved_interp_state &) = delete;

private:
    Tcl_Obj *global(const char *name)
    {
        Tcl_Obj *value = Tcl_GetVar2Ex(interp_, name, nullptr, TCL_GLOBAL_ONLY);
        if (value) Tcl_IncrRefCount(value);
        return value;
    }
    void restore_global(const char *name, Tcl_Obj *value)
    {
        if (value) {
            Tcl_SetVar2Ex(interp_, name, nullptr, value, TCL_GLOBAL_ONLY);
            Tcl_DecrRefCount(value);
        } else {
            Tcl_UnsetVar2(interp_, name, nullptr, TCL_GLOBAL_ONLY);
        }
    }

    Tcl_Interp *interp_;
    Tcl_InterpState state_;
    Tcl_Obj *error_info_;
    Tcl_Obj *error_code_;
};

// Reports the stop and serves the IDE. The scripts run meanwhile see the
// stopped command's variable frame and never reach the trace; afterwards the
// result, errorInfo and errorCode are back as they were.
void stop(Tcl_Interp *interp, int level, Tcl_Obj *frame)
{
    step_level = 0;
    trace_suspension suspended(interp);
    saved_interp_state saved(interp);
    std::string report = build_stop_report(interp, Tcl_GetString(frame));
    Tcl_DecrRefCount(frame);
    send_signal(DEBUG_STEP_INTO);
    send_message(report.c_str());
    command_loop(interp, level);
    // A pause sent together with the command that resumed arrived while the
    // loop was waiting: see it at the next command.
    recheck_link();
}

bool stops(bool hit, bool inside)
{
    switch (step_mode) {
    case DEBUG_STEP_INTO:
        return inside;
    case DEBUG_STEP_OVER:
    case DEBUG_STEP_OUT:
    case DEBUG_RUN_TO_CURSOR:
        return hit;
    default: // DEBUG_RUN
        return inside && hit;
    }
}

// The last command traced that was not a re-dispatch of the one before it.
struct traced_command {
    command_key key;
    int level = 0;
};
traced_command last_traced;

// The trace's work (see debug_trace_proc).
int trace_command(Tcl_Interp *interp, int level, Tcl_Command token)
{
    // The background-error handler runs with the frame of whatever command
    // runs the event loop: it is not a command of the script.
    if (token && token == bgerror_command) return TCL_OK;
    if (traces_suspended()) return TCL_OK;
    if (!has_command_frame(interp)) return TCL_OK;
    // An ensemble, alias or import that Tcl dispatches again is the same
    // command as the script wrote it: no stop, no step, no new position.
    command_key key = current_command_key(interp);
    if (key == last_traced.key && level > last_traced.level) {
        last_traced.level = level;
        return TCL_OK;
    }
    last_traced.key = key;
    last_traced.level = level;

    Tcl_Obj *frame = frame_description(interp);
    if (!frame) return TCL_OK;

    const char *file = nullptr;
    int line = 0;
    bool source = source_frame_position(frame, &file, &line);
    bool in_project = source && string_list_contains(&source_list, file);
    if (in_project && line != -1) remember_position(frame);

    int kind = poll_link();
    bool hit = false, inside = false;
    if (kind == DEBUG_BREAK) {
        step_mode = DEBUG_RUN;
        hit = inside = true;
    } else if (source) {
        if (!run_to_cursor_target.pending && find_breakpoint(file, line)) hit = true;
        if (step_level != 0 && level <= step_level) {
            step_level = 0;
            hit = true;
        }
        if (run_to_cursor_target.pending && line == run_to_cursor_target.line &&
            std::strcmp(run_to_cursor_target.normalised_file, file) == 0) {
            run_to_cursor_target.pending = 0;
            hit = true;
        }
        inside = in_project;
    }

    if (!stops(hit, inside)) {
        Tcl_DecrRefCount(frame);
        return TCL_OK;
    }
    stop(interp, level, frame);
    // Commands run while stopped may have reused the frame's memory.
    last_traced.key = current_command_key(interp);
    last_traced.level = level;
    return TCL_OK;
}

} // namespace

int debug_trace_proc(ClientData, Tcl_Interp *interp, int level, const char *, Tcl_Command token,
                     int, Tcl_Obj *const[]) noexcept
{
    return lumo::GuardCommand(interp, [&] { return trace_command(interp, level, token); });
}

void install_debug_trace(Tcl_Interp *interp)
{
    tclint_check_release();
    Tcl_CreateObjTrace(interp, 256, 0, debug_trace_proc, nullptr, nullptr);
}
