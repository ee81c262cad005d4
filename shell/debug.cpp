// Debugger engine: the execution trace that decides, before every command,
// whether to stop, and the command loop served while stopped.
#include "debug.h"

#include "debug_conditions.h"
#include "debug_errors.h"
#include "debug_frame.h"
#include "debug_link.h"
#include "debug_report.h"
#include "debug_saved_state.h"
#include "debug_watch.h"
#include "shell_tclint.h"
#include "socket.h"

#include <lumo/check.h>
#include <lumo/no_throw.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

// The frame description is an immutable list value, so keeping a reference
// to it is as good as a copy of its text (and builds the text only when an
// error report reads it).
void remember_position(debug_engine &engine, Tcl_Obj *frame)
{
    Tcl_IncrRefCount(frame);
    engine.set_where(frame);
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
void set_run_to_cursor(debug_engine &engine, Tcl_Interp *interp, const std::string &file, int line)
{
    Tcl_Obj *objv[3] = {Tcl_NewStringObj("file", -1), Tcl_NewStringObj("normalize", -1),
                        Tcl_NewStringObj(file.c_str(), static_cast<int>(file.size()))};
    for (Tcl_Obj *obj : objv)
        Tcl_IncrRefCount(obj);
    Tcl_EvalObjv(interp, 3, objv, 0);
    for (Tcl_Obj *obj : objv)
        Tcl_DecrRefCount(obj);
    engine.run_to_cursor.normalised_file = Tcl_GetStringResult(interp);
    engine.run_to_cursor.line = line;
    engine.run_to_cursor.pending = true;
}

const char COMPLETE[] = "<<complete>>";

// A breakpoint that a toggle added makes its file a project source, so that
// no breakpoint is silently missed in a file the project did not list.
void adopt_breakpoint_file(debug_engine &engine, const std::string &name, int line)
{
    for (const breakpoint &b : engine.breakpoints()) {
        if (b.line != line || b.name != name) continue;
        if (!engine.is_source(b.normalised_name)) engine.add_source(b.normalised_name.c_str());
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

// "raised" error stops look at how every command completes
// (debug_errors.h), and a watchpoint stops at the command that touched its
// variable, wherever it runs: they need the full trace. The fast path
// serves "uncaught" error stops itself.
bool own_stops_need_full_trace(const debug_engine &engine)
{
    return error_stops_need_full_trace(engine) || !engine.watch.watchpoints.empty();
}

void trace_for_own_stops(debug_engine &engine, Tcl_Interp *interp)
{
    if (own_stops_need_full_trace(engine) && engine.fast_session && !engine.full_trace)
        tclint_debug_go_full(interp, engine, false);
}

// Serves IDE commands until one resumes the script. level is the nesting
// level of the command at which execution stopped.
void serve_ide(debug_engine &engine, Tcl_Interp *interp, int level)
{
    for (;;) {
        int kind = receive_kind();
        engine.step_mode = kind;
        switch (kind) {
        case lumo::link::RUN:
        case lumo::link::STEP_INTO:
            return;
        case lumo::link::STEP_OVER:
            LUMO_ASSERT(level >= 1);
            engine.step_level = level;
            return;
        case lumo::link::STEP_OUT:
            engine.step_level = std::max(level - 1, 1);
            return;
        case lumo::link::ADD_WATCH_VARIABLE:
            engine.add_watch(receive_payload().c_str());
            send_message(watch_section(interp).c_str());
            break;
        case lumo::link::REMOVE_WATCH_VARIABLE:
            engine.remove_watch(receive_payload().c_str());
            send_message(COMPLETE);
            break;
        case lumo::link::TOGGLE_BREAKPOINT:
            serve_location(interp, [&engine](const std::string &file, int line) {
                engine.toggle_breakpoint(file.c_str(), line);
                adopt_breakpoint_file(engine, file, line);
            });
            break;
        case lumo::link::CLEAR_ALL_BREAKPOINTS:
            engine.clear_breakpoints();
            send_message(COMPLETE);
            break;
        case lumo::link::RUN_TO_CURSOR:
            serve_location(interp, [&engine, interp](const std::string &file, int line) {
                set_run_to_cursor(engine, interp, file, line);
            });
            return;
        case lumo::link::GETVAR:
            send_message(getvar_reply(interp, receive_payload().c_str()).c_str());
            break;
        case lumo::link::EVAL:
            send_message(eval_reply(interp, receive_payload().c_str()).c_str());
            break;
        case lumo::link::WATCHPOINT:
            send_message(serve_watchpoint(interp, receive_payload()).c_str());
            trace_for_own_stops(engine, interp);
            break;
        case lumo::link::CATCH_ERRORS:
            send_message(serve_catch_errors(engine, receive_payload()).c_str());
            trace_for_own_stops(engine, interp);
            break;
        case lumo::link::CAPTURE_RETURN:
            arm_return_capture(engine, interp);
            break;
        case lumo::link::BREAKPOINT_OPTIONS:
            send_message(serve_breakpoint_options(engine, interp, receive_payload()).c_str());
            break;
        default: // lumo::link::BREAK and unknown kinds while stopped
            break;
        }
    }
}

bool stops(int step_mode, bool hit, bool inside)
{
    switch (step_mode) {
    case lumo::link::STEP_INTO:
        return inside;
    case lumo::link::STEP_OVER:
    case lumo::link::STEP_OUT:
    case lumo::link::RUN_TO_CURSOR:
        return hit;
    default: // lumo::link::RUN
        return inside && hit;
    }
}

// Whether the command about to run stops, as the trace sees it.
void consider_command(debug_engine &engine, Tcl_Interp *interp, int level)
{
    if (!has_command_frame(interp)) return;
    if (engine.fast_session) tclint_debug_note_call(interp, engine);
    // An ensemble, alias or import that Tcl dispatches again is the same
    // command as the script wrote it: no stop, no step, no new position.
    debug_engine::traced_command &last = engine.last_traced;
    command_key key = current_command_key(interp);
    if (key == last.key && level > last.level) {
        last.level = level;
        return;
    }
    last.key = key;
    last.level = level;

    Tcl_Obj *frame = frame_description(interp);
    if (!frame) return;
    consider_position(engine, interp, frame, -level);
    Tcl_DecrRefCount(frame);
}

// The trace's work (see debug_trace_proc).
int trace_command(debug_engine &engine, Tcl_Interp *interp, int level, Tcl_Command token)
{
    // The background-error handler runs with the frame of whatever command
    // runs the event loop: it is not a command of the script.
    if (token && token == engine.bgerror_command) {
        end_error_propagation(engine);
        return TCL_OK;
    }
    if (token && is_watch_command(engine, token)) return TCL_OK;
    if (traces_suspended()) return TCL_OK;
    tclint_debug_keep_full_trace(interp, engine);
    // A command a line runs after its compiled-in condition was false: as
    // if inlined (a procedure it calls compiled with inlining).
    if (engine.run_trace && tclint_debug_in_fast_copy(interp)) {
        tclint_debug_compile_callee(interp, engine, token);
        return TCL_OK;
    }
    // While the script runs, a command of breakpoint code on a line without
    // a breakpoint cannot stop: only the procedure it calls is looked at
    // (a pause comes through the link's handler, errors through errorInfo).
    if (engine.run_trace && engine.step_mode == lumo::link::RUN && !engine.run_to_cursor.pending &&
        !engine.pause_pending && tclint_debug_quiet_command(interp, engine)) {
        if (error_stops_set(engine)) watch_completion(engine, interp, level);
        engine.last_traced.key = command_key();
        tclint_debug_compile_callee(interp, engine, token);
        return TCL_OK;
    }
    // Back to the fast path once the frames that held it off have ended:
    // looked at every 1024 commands (a look walks every stack).
    if (engine.fast_wanted && engine.step_mode == lumo::link::RUN &&
        !engine.run_to_cursor.pending && (++engine.fast_retries & 1023) == 0 &&
        !own_stops_need_full_trace(engine))
        tclint_debug_go_fast(interp, engine);
    if (error_stops_set(engine)) watch_completion(engine, interp, level);
    consider_command(engine, interp, level);
    // After a stop too: a continue may have gone back to the fast path.
    if (engine.run_trace) tclint_debug_compile_callee(interp, engine, token);
    return TCL_OK;
}

// As the command stepped over, or the level stepped out of, completes: the
// full trace takes the step on from there, unless a stop came meanwhile
// (data[1]: the stops served when the step began).
int fast_step_ends(ClientData data[], Tcl_Interp *interp, int result) noexcept
{
    debug_engine &engine = *static_cast<debug_engine *>(data[0]);
    auto stops = static_cast<unsigned>(reinterpret_cast<uintptr_t>(data[1]));
    bool stepping =
        engine.step_mode == lumo::link::STEP_OVER || engine.step_mode == lumo::link::STEP_OUT;
    if (engine.stops_served != stops || !stepping || engine.step_level == 0 || engine.full_trace)
        return result;
    try {
        tclint_debug_go_full(interp, engine, true);
    } catch (...) {
        // The full trace is in; only the watch of older calls may be short.
    }
    return result;
}

// A step over or out from a stop at a command the trace saw: the command
// (over) or the rest of the level (out) runs on the fast path when the
// session can take it now (breakpoints inside still stop), and the full
// trace comes back as it completes, before anything at the step's level
// can run, as gdb's next and finish run calls at full speed. False when the
// step is left to the full trace from here.
bool step_on_fast_path(debug_engine &engine, Tcl_Interp *interp)
{
    if (!engine.fast_session || own_stops_need_full_trace(engine) || engine.run_to_cursor.pending)
        return false;
    // Breakpoints changed at this stop: the wrappers follow them after the
    // full trace came in.
    if (!engine.full_trace && engine.breakpoint_changes() != engine.scanned_changes) return false;
    auto stops = reinterpret_cast<ClientData>(static_cast<uintptr_t>(engine.stops_served));
    if (engine.step_mode == lumo::link::STEP_OUT) {
        if (!tclint_debug_finish_fast(interp, engine, fast_step_ends, &engine, stops)) return false;
    } else {
        Tcl_NRAddCallback(interp, fast_step_ends, &engine, stops, nullptr, nullptr);
    }
    if (engine.full_trace && !tclint_debug_go_fast(interp, engine))
        engine.fast_wanted = false; // the full trace goes on, as for any step
    return true;
}

} // namespace

bool decide_stop(debug_engine &engine, const command_position &position, int link_kind,
                 stop_cause &cause)
{
    if (link_kind == lumo::link::BREAK) {
        engine.step_mode = lumo::link::RUN;
        cause = stop_cause::pause;
        return true;
    }
    if (!position.file) return false;
    bool hit = false;
    debug_engine::run_to_cursor_target &target = engine.run_to_cursor;
    if (!target.pending && !position.breakpoint_declined &&
        engine.has_breakpoint(position.file, position.line)) {
        hit = true;
        cause = stop_cause::breakpoint;
    }
    if (engine.step_level != 0 && position.level <= engine.step_level) {
        engine.step_level = 0;
        if (!hit) cause = stop_cause::step;
        hit = true;
    }
    if (target.pending && position.line == target.line && target.normalised_file == position.file) {
        target.pending = false;
        cause = stop_cause::run_to_cursor;
        hit = true;
    }
    if (engine.step_mode == lumo::link::STEP_INTO && !hit) cause = stop_cause::step;
    return stops(engine.step_mode, hit, position.in_project);
}

void consider_position(debug_engine &engine, Tcl_Interp *interp, Tcl_Obj *frame, int level)
{
    // A level of the trace (negative) counts what the full trace would count
    // only once the level matters: a step over or out is under way, or the
    // command stops (the next step takes its target from it).
    bool from_trace = level < 0; // the command is about to be invoked
    bool adjust = from_trace && engine.fast_session;
    int trace_level = level < 0 ? -level : level;
    level = trace_level;
    command_position position;
    position.frame = frame;
    if (adjust && engine.step_level != 0) {
        level += tclint_debug_level_adjust(interp);
        adjust = false;
    }
    position.level = level;
    if (!source_frame_position(frame, &position.file, &position.line)) position.file = nullptr;
    position.in_project = position.file && engine.is_source(position.file);
    if (position.in_project && position.line != -1) remember_position(engine, frame);

    // A breakpoint's options decide its hits here (the log message they
    // send may note a pause).
    if (!engine.conditions.by_file.empty() && position.file && !engine.run_to_cursor.pending &&
        engine.has_breakpoint(position.file, position.line))
        position.breakpoint_declined =
            !breakpoint_hit_stops(engine, interp, position.file, position.line, trace_level);
    engine.check_stepping();
    int kind = engine.pause_pending ? lumo::link::BREAK : poll_link();
    engine.pause_pending = false;
    stop_cause cause = stop_cause::step;
    if (!decide_stop(engine, position, kind, cause)) {
        engine.conditions.decided = nullptr;
        return;
    }
    if (adjust) level += tclint_debug_level_adjust(interp);
    unsigned changes = engine.breakpoint_changes();
    stop_and_serve(engine, interp, level, frame, cause);
    // Commands run while stopped may have reused the frame's memory.
    engine.last_traced.key = current_command_key(interp);
    engine.last_traced.level = trace_level;
    // The fast path follows the breakpoints it scanned while the script
    // runs: a step, or breakpoints changed, need the full trace; a continue
    // goes back to the fast path when nothing else asks for the full trace.
    if (!engine.fast_session) return;
    bool running = engine.step_mode == lumo::link::RUN && !engine.run_to_cursor.pending;
    if (!running) {
        bool over_or_out =
            engine.step_mode == lumo::link::STEP_OVER || engine.step_mode == lumo::link::STEP_OUT;
        if (from_trace && over_or_out && step_on_fast_path(engine, interp)) return;
        tclint_debug_go_full(interp, engine, true);
        return;
    }
    // Frames running inlined bytecode may reach a new breakpoint at a command
    // that takes a call's result: the calls in progress are watched as for a
    // step.
    if (engine.breakpoint_changes() != changes) tclint_debug_go_full(interp, engine, true);
    if (engine.full_trace && !own_stops_need_full_trace(engine))
        tclint_debug_go_fast(interp, engine);
}

namespace
{

Tcl_Obj *frame_of_stop = nullptr;

// The stop's frame description, known while the stop lasts.
class stop_frame_scope
{
public:
    explicit stop_frame_scope(Tcl_Obj *frame) : outer_(frame_of_stop) { frame_of_stop = frame; }
    ~stop_frame_scope() { frame_of_stop = outer_; }
    stop_frame_scope(const stop_frame_scope &) = delete;
    stop_frame_scope &operator=(const stop_frame_scope &) = delete;

private:
    Tcl_Obj *outer_;
};

// A section of the stop report: its tags around the text's length and text.
std::string report_section(const char *open, const std::string &text, const char *close)
{
    if (text.empty()) return "";
    return open + std::to_string(text.size()) + " " + text + close;
}

} // namespace

Tcl_Obj *stopped_frame()
{
    return frame_of_stop;
}

void stop_and_serve(debug_engine &engine, Tcl_Interp *interp, int level, Tcl_Obj *frame, stop_cause,
                    const std::string &why)
{
    engine.step_level = 0;
    ++engine.stops_served;
    stop_frame_scope held_frame(frame);
    trace_suspension suspended(interp);
    saved_interp_state saved(interp);
    std::string report = build_stop_report(interp, Tcl_GetString(frame));
    namespace tag = lumo::link::tag;
    report += report_section(tag::STOP, why, tag::STOP_END);
    report += report_section(tag::RETURN, take_returned(engine, interp), tag::RETURN_END);
    report += report_section(tag::HIT, take_hit_section(engine), tag::HIT_END);
    send_signal(lumo::link::STEP_INTO);
    send_message(report.c_str());
    serve_ide(engine, interp, level);
    // A pause sent together with the command that resumed arrived while the
    // loop was waiting: see it at the next command.
    recheck_link();
}

void stop_for(Tcl_Interp *interp, const std::string &why, int level)
{
    if (traces_suspended() || !has_command_frame(interp)) return;
    Tcl_Obj *frame = frame_description(interp);
    if (!frame) return;
    debug_engine &engine = engine_of(interp);
    const char *file = nullptr;
    int line = 0;
    if (source_frame_position(frame, &file, &line) && line != -1 && engine.is_source(file))
        remember_position(engine, frame);
    if (level <= 0) level = engine.last_traced.level > 0 ? engine.last_traced.level : 1;
    stop_and_serve(engine, interp, level, frame, stop_cause::own, why);
    engine.last_traced.key = current_command_key(interp);
    engine.last_traced.level = level;
    Tcl_DecrRefCount(frame);
}

int debug_trace_proc(ClientData client_data, Tcl_Interp *interp, int level, const char *,
                     Tcl_Command token, int, Tcl_Obj *const[]) noexcept
{
    return lumo::GuardCommand(interp, [&] {
        debug_engine &engine =
            client_data ? *static_cast<debug_engine *>(client_data) : engine_of(interp);
        return trace_command(engine, interp, level, token);
    });
}

namespace
{

// __lumo_pause__: the next command the trace sees stops as a pause does.
int pause_command(ClientData client_data, Tcl_Interp *interp, int, Tcl_Obj *const[]) noexcept
{
    debug_engine &engine = *static_cast<debug_engine *>(client_data);
    engine.pause_pending = true;
    if (engine.fast_session && !engine.full_trace) tclint_debug_go_full(interp, engine, true);
    return TCL_OK;
}

} // namespace

void install_debug_trace(Tcl_Interp *interp)
{
    tclint_check_release();
    tclint_debug_install(interp, engine_of(interp), debug_trace_proc);
    trace_for_own_stops(engine_of(interp), interp);
    Tcl_CreateObjCommand(interp, "__lumo_pause__", pause_command, &engine_of(interp), nullptr);
}

int debug_eval_file(Tcl_Interp *interp, const char *path)
{
    return tclint_debug_eval_file(interp, engine_of(interp), path);
}
