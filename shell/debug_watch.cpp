// Watchpoints and the return capture: see debug_watch.h.
#include "debug_watch.h"

#include "debug.h"
#include "debug_engine.h"
#include "debug_frame.h"
#include "shell_tclint.h"

#include <lumo/link_protocol.h>
#include <lumo/no_throw.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace tag = lumo::link::tag;

namespace
{

// Mode bits of a watchpoint; "access" sets both.
enum access_bits { WRITE = 1, READ = 2 };

// Maps the raw pointer that Tcl holds as trace client data back to its shared owner; a trace that
// fires after the watch left the list finds nothing, and the returned copy keeps the watch alive
// through the callback.
std::shared_ptr<watchpoint> find_watchpoint(watch_state &state, const watchpoint *raw)
{
    for (const auto &w : state.watchpoints)
        if (w.get() == raw) return w;
    return nullptr;
}

// Erases only the first entry with that pointer; dropping it may destroy the watchpoint unless
// another shared copy still holds it.
void forget(watch_state &state, const watchpoint *raw)
{
    for (auto it = state.watchpoints.begin(); it != state.watchpoints.end(); ++it) {
        if (it->get() == raw) {
            state.watchpoints.erase(it);
            return;
        }
    }
}

int trace_flags(const watchpoint &w)
{
    // Unsets are always traced so that the watch can follow the variable's end; Tcl_UntraceVar2
    // must get these same flags to find the trace. A local READ|WRITE watch gives
    // UNSETS|WRITES|READS.
    return TCL_TRACE_UNSETS | (w.mode & WRITE ? TCL_TRACE_WRITES : 0) |
           (w.mode & READ ? TCL_TRACE_READS : 0) | (w.local ? 0 : TCL_GLOBAL_ONLY);
}

// An evaluation's result, the interpreter's state left as it was.
struct outcome {
    int code;
    std::string text;
};
// Unlike a bare evaluation, this saves and restores the interpreter's state, so the script's
// result, error information included, is undisturbed; the text is copied before the restore.
outcome eval_words(Tcl_Interp *interp, std::initializer_list<std::string> words)
{
    std::vector<Tcl_Obj *> objv;
    for (const std::string &w : words) {
        objv.push_back(Tcl_NewStringObj(w.c_str(), static_cast<int>(w.size())));
        Tcl_IncrRefCount(objv.back());
    }
    Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
    int code = Tcl_EvalObjv(interp, static_cast<int>(objv.size()), objv.data(), 0);
    outcome out{code, Tcl_GetStringResult(interp)};
    Tcl_RestoreInterpState(interp, state);
    for (Tcl_Obj *obj : objv)
        Tcl_DecrRefCount(obj);
    return out;
}

// Runs act in the variable frame at `level` (the current one or a caller's,
// reached through uplevel and a command that lives only meanwhile).
int run_function(ClientData data, Tcl_Interp *interp, int, Tcl_Obj *const[]) noexcept
{
    // data is in_frame's act, which lives on in_frame's stack for the whole uplevel.
    return lumo::GuardCommand(interp, [&] {
        (*static_cast<std::function<void()> *>(data))();
        return TCL_OK;
    });
}
bool in_frame(Tcl_Interp *interp, int level, std::function<void()> act)
{
    // In the current frame act runs directly; otherwise a temporary command runs it through
    // "uplevel #level", so level 2 evaluates "uplevel #2 ::__lumo_in_frame__". The command is
    // deleted before act goes out of scope, and false means the uplevel failed, for instance when
    // no frame has that level.
    if (level == current_level(interp)) {
        act();
        return true;
    }
    const char name[] = "::__lumo_in_frame__";
    Tcl_Command command = Tcl_CreateObjCommand(interp, name, run_function, &act, nullptr);
    outcome out = eval_words(interp, {"uplevel", "#" + std::to_string(level), name});
    Tcl_DeleteCommandFromToken(interp, command);
    return out.code == TCL_OK;
}

// Declared ahead because attach and snapshot register it before its body.
char *on_access(ClientData data, Tcl_Interp *interp, const char *name1, const char *name2,
                int flags) noexcept;

// Reads what the variable holds now (in the current frame), element by
// element for an array.
void snapshot(Tcl_Interp *interp, watchpoint &w)
{
    // The scalar or element is tried first and stored under the key "". When that read fails, an
    // element watch ends with no values, while a whole-array watch is read with "array get", so
    // a(x)=1 and a(y)=2 give values x:1 and y:2. A variable that does not exist leaves the map
    // empty.
    int scope = w.local ? 0 : TCL_GLOBAL_ONLY;
    w.values.clear();
    const char *element = w.element ? w.part2.c_str() : nullptr;
    if (Tcl_Obj *value = Tcl_GetVar2Ex(interp, w.part1.c_str(), element, scope)) {
        w.values[""] = held(value);
        return;
    }
    Tcl_ResetResult(interp);
    if (w.element) return;
    Tcl_Obj *array = Tcl_NewStringObj(w.part1.c_str(), -1);
    Tcl_IncrRefCount(array);
    Tcl_Obj *words[3] = {Tcl_NewStringObj("array", -1), Tcl_NewStringObj("get", -1), array};
    Tcl_IncrRefCount(words[0]);
    Tcl_IncrRefCount(words[1]);
    // The saved state keeps the script's result unchanged by the array read.
    Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
    if (Tcl_EvalObjv(interp, 3, words, scope ? TCL_EVAL_GLOBAL : 0) == TCL_OK) {
        int count = 0;
        Tcl_Obj **pairs = nullptr;
        // Pairs are taken two at a time; an odd last item is dropped.
        if (Tcl_ListObjGetElements(nullptr, Tcl_GetObjResult(interp), &count, &pairs) == TCL_OK)
            for (int i = 0; i + 1 < count; i += 2)
                w.values[Tcl_GetString(pairs[i])] = held(pairs[i + 1]);
    }
    Tcl_RestoreInterpState(interp, state);
    Tcl_DecrRefCount(words[0]);
    Tcl_DecrRefCount(words[1]);
    Tcl_DecrRefCount(array);
}

// Sets the trace in the current frame (a global's from anywhere).
bool attach(Tcl_Interp *interp, watchpoint &w)
{
    // The trace is set on the name as seen from the current frame, so local watches are attached
    // from their own frame through in_frame. The snapshot follows the trace so that the first
    // write has an old value to report.
    const char *element = w.element ? w.part2.c_str() : nullptr;
    if (Tcl_TraceVar2(interp, w.part1.c_str(), element, trace_flags(w), on_access, &w) != TCL_OK) {
        Tcl_ResetResult(interp);
        return false;
    }
    w.traced = true;
    snapshot(interp, w);
    return true;
}

void detach(Tcl_Interp *interp, watchpoint &w)
{
    if (!w.traced) return;
    auto untrace = [interp, &w] {
        const char *element = w.element ? w.part2.c_str() : nullptr;
        Tcl_UntraceVar2(interp, w.part1.c_str(), element, trace_flags(w), on_access, &w);
    };
    // Tcl_UntraceVar2 resolves the name in the current frame, so a local watch must be untraced
    // from its frame; if that frame is gone, the trace went with it.
    if (w.local)
        in_frame(interp, w.level, untrace);
    else
        untrace();
    w.traced = false;
}

// The name as the stop shows it: the watch's own, or for a whole array the
// element that was touched.
std::string shown_name(const watchpoint &w, const char *name2)
{
    // A whole-array watch "a" touched at element x shows "a(x)".
    if (w.element || !name2) return w.name;
    std::string base = w.name;
    return base + "(" + name2 + ")";
}

char *access_body(watchpoint *raw, Tcl_Interp *interp, const char *name1, const char *name2,
                  int flags)
{
    // During interpreter deletion nothing is read or reported.
    if (flags & TCL_INTERP_DESTROYED) return nullptr;
    watch_state &state = engine_of(interp).watch;
    std::shared_ptr<watchpoint> w = find_watchpoint(state, raw);
    if (!w) return nullptr;
    // Quiet accesses still update the stored values, so a later stop compares against the latest
    // value, but they raise no stop.
    bool quiet = traces_suspended(); // the debugger's own reads and writes while stopped
    // Stored values are keyed by element only for a whole-array watch; scalar and element watches
    // use "".
    std::string key = !w->element && name2 ? name2 : "";
    std::string id = std::to_string(w->id);
    if (flags & TCL_TRACE_UNSETS) {
        if (flags & TCL_TRACE_DESTROYED) w->traced = false;
        // A procedure's return unsets its locals in the caller's frame.
        if (w->local && (flags & TCL_TRACE_DESTROYED) && current_level(interp) < w->level) {
            forget(state, raw);
            if (!quiet) stop_for(interp, list_text({"scope", id, w->name}));
            return nullptr;
        }
        held old = w->values[key];
        w->values.erase(key);
        // Unsetting the variable took its traces: the watch stays on the name.
        if (!w->traced && (!w->local || current_level(interp) == w->level)) attach(interp, *w);
        // An unset stops only a mode that includes write and only when a value was known; the new
        // value is sent empty.
        if (!quiet && (w->mode & WRITE) && old.present())
            stop_for(interp, list_text({"watch", id, "unset", shown_name(*w, name2),
                                        old.as_optional(), ""}));
        return nullptr;
    }
    // Only the scope bits of the trace's flags are kept, so the read finds the same variable that
    // fired.
    held now(Tcl_GetVar2Ex(interp, name1, name2, flags & (TCL_GLOBAL_ONLY | TCL_NAMESPACE_ONLY)));
    if (flags & TCL_TRACE_WRITES) {
        held old = w->values[key];
        w->values[key] = now;
        if (!quiet)
            stop_for(interp, list_text({"watch", id, "write", shown_name(*w, name2),
                                        old.as_optional(), now.as_optional()}));
    } else if ((flags & TCL_TRACE_READS) && !quiet) {
        // A read reports the current value as both the old and the new value.
        stop_for(interp, list_text({"watch", id, "read", shown_name(*w, name2), now.as_optional(),
                                    now.as_optional()}));
    }
    return nullptr;
}

char *on_access(ClientData data, Tcl_Interp *interp, const char *name1, const char *name2,
                int flags) noexcept
{
    // Tcl's variable trace callback; data is the raw watchpoint pointer that attach registered.
    return lumo::GuardTrace(
        [&] { return access_body(static_cast<watchpoint *>(data), interp, name1, name2, flags); });
}

std::string info_reply(const std::string &text)
{
    return tag::INFO + text + tag::INFO_END;
}
std::string error_reply(const std::string &text)
{
    return tag::ERROR + text + tag::ERROR_END;
}

int access_mode(const std::string &word)
{
    // Any other word gives 0, which add_watchpoint refuses.
    if (word == "write") return WRITE;
    if (word == "read") return READ;
    if (word == "access") return READ | WRITE;
    return 0;
}

// Where the name lives, seen from the frame at `level`: a local of a
// procedure (not one linked by global, upvar or variable), or a namespace
// variable, qualified.
void resolve(Tcl_Interp *interp, watchpoint &w)
{
    std::string base = w.part1;
    w.local = false;
    // A relative qualified name is prefixed with the namespace of the watch's frame, so "sub::v"
    // in ::ns becomes "::ns::sub::v"; in the global namespace, or when the lookup fails, it gets a
    // leading "::".
    if (base.find("::") != std::string::npos) {
        if (base.compare(0, 2, "::") != 0) {
            outcome ns =
                eval_words(interp, {"uplevel", "#" + std::to_string(w.level), "namespace current"});
            if (ns.code == TCL_OK && ns.text != "::")
                base = ns.text + "::" + base;
            else
                base = "::" + base;
        }
        w.part1 = base;
        return;
    }
    if (w.level == 0) {
        w.part1 = "::" + base;
        return;
    }
    std::string level = "#" + std::to_string(w.level);
    // info locals excludes variables linked by global, upvar or variable, so those fall through to
    // the namespace lookup below, which returns their qualified name.
    outcome locals = eval_words(interp, {"uplevel", level, "info locals"});
    int count = 0;
    const char **names = nullptr;
    bool is_local = false;
    if (locals.code == TCL_OK &&
        Tcl_SplitList(nullptr, locals.text.c_str(), &count, &names) == TCL_OK) {
        for (int i = 0; i < count && !is_local; ++i)
            is_local = base == names[i];
        Tcl_Free(reinterpret_cast<char *>(names));
    }
    // list_text keeps the name one word in the script text.
    if (!is_local) {
        outcome qualified = eval_words(
            interp, {"uplevel", level, "namespace which -variable " + list_text({base})});
        if (qualified.code == TCL_OK && !qualified.text.empty()) {
            w.part1 = qualified.text;
            return;
        }
    }
    // A name that is neither a listed local nor a namespace variable is watched as a local of the
    // frame, one not yet created.
    w.local = true;
}

std::string add_watchpoint(watch_state &state, Tcl_Interp *interp,
                           const std::vector<std::string> &words)
{
    // add ID MODE LEVEL NAME
    auto w = std::make_shared<watchpoint>();
    // atoi turns a non-numeric id or level into 0.
    w->id = std::atoi(words[1].c_str());
    w->mode = access_mode(words[2]);
    w->level = std::atoi(words[3].c_str());
    w->name = words[4];
    if (!w->mode) return error_reply("unknown access \"" + words[2] + "\"");
    if (w->name.empty()) return error_reply("no variable name");
    size_t open = w->name.find('(');
    // "a(x)" splits into part1 "a" and part2 "x"; a name starting with '(' is watched as a whole
    // name.
    if (open != std::string::npos && open > 0 && w->name.back() == ')') {
        w->element = true;
        w->part1 = w->name.substr(0, open);
        w->part2 = w->name.substr(open + 1, w->name.size() - open - 2);
    } else {
        w->part1 = w->name;
    }
    int here = current_level(interp);
    // Level 0 is the global frame; a level above the current one has no frame.
    if (w->level < 0 || w->level > here)
        return error_reply("no frame at level " + std::to_string(w->level));
    resolve(interp, *w);
    bool ok = false;
    if (w->local)
        in_frame(interp, w->level, [&] { ok = attach(interp, *w); });
    else
        ok = attach(interp, *w);
    if (!ok) return error_reply("cannot watch \"" + w->name + "\"");
    // The watch is listed only after its trace is set. The reply is "local N" for a procedure's
    // variable, otherwise "global".
    state.watchpoints.push_back(w);
    return info_reply(w->local ? "local " + std::to_string(w->level) : "global");
}

// The return capture's leave trace; client_data is the engine's watch_state.
void returned_deleted(ClientData client_data) noexcept
{
    // Clearing the token lets arm_return_capture create the command again after something deletes
    // it.
    static_cast<watch_state *>(client_data)->returned_command = nullptr;
}

// Tcl calls it as a leave trace: COMMAND CODE RESULT leave.
int returned_cmd(ClientData client_data, Tcl_Interp *interp, int objc,
                 Tcl_Obj *const objv[]) noexcept
{
    return lumo::GuardCommand(interp, [&] {
        watch_state::return_capture &capture = static_cast<watch_state *>(client_data)->capture;
        // As a leave trace it gets the command, the code, the result and "leave"; only the first
        // return after arming is kept.
        if (!capture.armed || capture.fired || objc < 4) return TCL_OK;
        // A recursive call of the same procedure returns deeper.
        if (current_level(interp) != capture.level - 1) return TCL_OK;
        int code = TCL_OK;
        // A code that does not parse as an integer is recorded as TCL_ERROR.
        if (Tcl_GetIntFromObj(nullptr, objv[2], &code) != TCL_OK) code = TCL_ERROR;
        capture.fired = true;
        capture.code = code;
        capture.value = held(objv[3]);
        return TCL_OK;
    });
}

void disarm(watch_state::return_capture &capture, Tcl_Interp *interp)
{
    if (!capture.armed) return;
    capture.armed = false;
    // Removal must name the same procedure and command as the add; its failure is ignored, and
    // eval_words leaves the result as it was.
    eval_words(interp,
               {"trace", "remove", "execution", capture.proc, "leave", "::__lumo_returned__"});
}

} // namespace

int current_level(Tcl_Interp *interp)
{
    // The trace is suspended so the debugger does not see its own "info level" evaluation as a
    // command; -1 means the level could not be read.
    trace_suspension suspended(interp);
    Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
    int level = -1;
    if (Tcl_Eval(interp, "info level") != TCL_OK ||
        Tcl_GetIntFromObj(nullptr, Tcl_GetObjResult(interp), &level) != TCL_OK)
        level = -1;
    Tcl_RestoreInterpState(interp, state);
    return level;
}

std::string serve_watchpoint(Tcl_Interp *interp, const std::string &payload)
{
    std::vector<std::string> words;
    // "add" needs exactly five words and "delete" two; a delete detaches and drops the first watch
    // with that id.
    if (!list_words(payload, words)) return error_reply("not a list: " + payload);
    watch_state &state = engine_of(interp).watch;
    if (words.size() == 5 && words[0] == "add") return add_watchpoint(state, interp, words);
    if (words.size() == 2 && words[0] == "delete") {
        int id = std::atoi(words[1].c_str());
        for (const auto &w : state.watchpoints) {
            if (w->id != id) continue;
            detach(interp, *w);
            forget(state, w.get());
            return info_reply("deleted");
        }
        return error_reply("no watchpoint " + words[1]);
    }
    return error_reply("usage: add ID MODE LEVEL NAME | delete ID");
}

void arm_return_capture(debug_engine &engine, Tcl_Interp *interp)
{
    watch_state::return_capture &capture = engine.watch.capture;
    // Any earlier capture is removed and its value cleared before a new one starts.
    disarm(capture, interp);
    capture.fired = false;
    capture.value = held();
    int level = current_level(interp);
    // At level 0 no procedure is running, so there is nothing to capture.
    if (level < 1) return;
    Tcl_Obj *frame = stopped_frame();
    if (!frame) return;
    // Read as a list: the engine hands out the same description object
    // again, and a dict lookup would change its representation.
    int count = 0;
    Tcl_Obj **items = nullptr;
    std::string name;
    if (Tcl_ListObjGetElements(nullptr, frame, &count, &items) == TCL_OK)
        for (int i = 0; i + 1 < count; i += 2)
            if (std::string(Tcl_GetString(items[i])) == "proc") name = Tcl_GetString(items[i + 1]);
    if (name.empty()) return; // a lambda, a method: no command to trace
    watch_state &state = engine.watch;
    // The command is created once per engine and reused by later captures.
    if (!state.returned_command)
        state.returned_command = Tcl_CreateObjCommand(interp, "::__lumo_returned__", returned_cmd,
                                                      &state, returned_deleted);
    if (eval_words(interp, {"trace", "add", "execution", name, "leave", "::__lumo_returned__"})
            .code != TCL_OK)
        return;
    // The capture is armed only when the execution trace was added.
    capture.armed = true;
    capture.level = level;
    capture.proc = name;
    // A call the fast path made runs no leave trace.
    if (engine.fast_session) tclint_capture_return(interp, engine);
}

void note_wrapped_return(debug_engine &engine, Tcl_Interp *interp, int code)
{
    watch_state::return_capture &capture = engine.watch.capture;
    // Checks the same conditions as returned_cmd and skips the debugger's own suspended
    // evaluations; the value is the interpreter's current result.
    if (!capture.armed || capture.fired || traces_suspended()) return;
    if (current_level(interp) != capture.level - 1) return;
    capture.fired = true;
    capture.code = code;
    capture.value = held(Tcl_GetObjResult(interp));
}

std::string take_returned(debug_engine &engine, Tcl_Interp *interp)
{
    watch_state::return_capture &capture = engine.watch.capture;
    // The trace is removed whether or not it fired; no return gives "", otherwise a list of
    // procedure, code and value.
    disarm(capture, interp);
    if (!capture.fired) return "";
    capture.fired = false;
    std::string text =
        list_text({capture.proc, std::to_string(capture.code), capture.value.text()});
    capture.value = held();
    return text;
}

bool is_watch_command(const debug_engine &engine, Tcl_Command token)
{
    // A null token never matches, even while no capture command exists.
    return token && token == engine.watch.returned_command;
}
