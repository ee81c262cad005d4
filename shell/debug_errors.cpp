// Error stops: see debug_errors.h.
#include "debug_errors.h"

#include "debug.h"
#include "debug_engine.h"
#include "debug_frame.h"
#include "debug_watch.h"
#include "shell_tclint.h"

#include <lumo/link_protocol.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{

bool parse_stops(const std::string &text, std::vector<error_stop> &out, std::string &error)
{
    std::vector<std::string> items;
    if (!list_words(text, items)) {
        error = "not a list";
        return false;
    }
    for (const std::string &item : items) {
        std::vector<std::string> words;
        if (!list_words(item, words) || words.size() < 2 || words.size() > 3 ||
            (words[1] != "raised" && words[1] != "uncaught")) {
            error = "not \"ID raised|uncaught ?PATTERN?\": " + item;
            return false;
        }
        error_stop stop{std::atoi(words[0].c_str()),
                        words[1] == "raised",
                        words.size() == 3 ? words[2] : "",
                        {}};
        if (!list_words(stop.pattern, stop.code_prefix)) stop.code_prefix.clear();
        out.push_back(stop);
    }
    return true;
}

// A pattern matches when it is a prefix of the errorCode (word by word) or
// a glob that matches the message.
bool matches(const error_stop &stop, const std::vector<std::string> &code,
             const std::string &message)
{
    if (stop.pattern.empty()) return true;
    if (Tcl_StringMatch(message.c_str(), stop.pattern.c_str())) return true;
    const std::vector<std::string> &prefix = stop.code_prefix;
    return !prefix.empty() && prefix.size() <= code.size() &&
           std::equal(prefix.begin(), prefix.end(), code.begin());
}

// Whether a command on the stack will catch the error: a catch, or a try
// with a handler for errors (on error, or a trap whose pattern is a prefix
// of the errorCode). The event loop (vwait, update, tkwait) is a boundary: an
// error below it ends an event handler. The command texts come from
// `info frame`, so this holds while catch and try are real commands, as they
// are under the trace.
const char UNCAUGHT_LAMBDA[] = R"tcl({{code} {
    for {set k [info frame]} {$k >= 1} {incr k -1} {
        set f [info frame $k]
        if {![dict exists $f cmd]} continue
        set c [dict get $f cmd]
        if {![regexp {^\s*(?:::)?([a-z]+)[\s]} $c -> word]} continue
        switch -- $word {
            catch {return 0}
            vwait - update - tkwait {return 1}
            try {
                if {[catch {llength $c} n]} {return 0}
                for {set i 2} {$i + 1 < $n} {incr i} {
                    set w [lindex $c $i]
                    set p [lindex $c [expr {$i + 1}]]
                    if {$w eq "on" && $p in {error 1}} {return 0}
                    if {$w eq "trap" && [lrange $code 0 [expr {[llength $p] - 1}]] eq $p} {
                        return 0
                    }
                }
            }
        }
    }
    return 1
}})tcl";

bool uncaught(Tcl_Interp *interp, const std::string &code)
{
    trace_suspension suspended(interp);
    Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
    std::string script = std::string("apply ") + UNCAUGHT_LAMBDA + " " + list_text({code});
    bool result = true;
    if (Tcl_Eval(interp, script.c_str()) == TCL_OK)
        result = std::string(Tcl_GetStringResult(interp)) != "0";
    Tcl_RestoreInterpState(interp, state);
    return result;
}

std::string option(Tcl_Obj *options, const char *key)
{
    Tcl_Obj *name = Tcl_NewStringObj(key, -1);
    Tcl_IncrRefCount(name);
    Tcl_Obj *value = nullptr;
    Tcl_DictObjGet(nullptr, options, name, &value);
    Tcl_DecrRefCount(name);
    return value ? Tcl_GetString(value) : "";
}

// A new error has come out of the command at `level`.
void on_new_error(debug_engine &engine, Tcl_Interp *interp, int level, int code_of_command)
{
    // Reading the return options starts errorInfo; the saved state puts it
    // back, so Tcl's own trace still says "while executing".
    Tcl_InterpState state = Tcl_SaveInterpState(interp, code_of_command);
    Tcl_Obj *options = Tcl_GetReturnOptions(interp, code_of_command);
    Tcl_IncrRefCount(options);
    std::string message = Tcl_GetStringResult(interp);
    std::string code = option(options, "-errorcode");
    std::string info = option(options, "-errorinfo");
    if (code.empty()) code = "NONE";
    if (info.empty()) info = message;
    Tcl_DecrRefCount(options);
    Tcl_RestoreInterpState(interp, state);

    std::vector<std::string> code_words;
    if (!list_words(code, code_words)) code_words.clear();
    const std::vector<error_stop> &stops = engine.errors.stops;
    const error_stop *chosen = nullptr;
    for (const error_stop &s : stops)
        if (!chosen && s.raised && matches(s, code_words, message)) chosen = &s;
    if (!chosen) {
        bool checked = false, is_uncaught = false;
        for (const error_stop &s : stops) {
            if (chosen || s.raised || !matches(s, code_words, message)) continue;
            if (!checked) {
                // The frames `info frame` shows miss a catch compiled in
                // place in bytecode that runs without the full trace.
                is_uncaught =
                    uncaught(interp, code) && !tclint_error_will_be_caught(interp, code_words);
                checked = true;
            }
            if (is_uncaught) chosen = &s;
        }
    }
    if (!chosen) return;
    std::string why = list_text({"error", std::to_string(chosen->id),
                                 chosen->raised ? "raised" : "uncaught", message, code, info});
    stop_for(interp, why, level);
}

// Whether a TCL_RETURN is `return -code error` (at -level 1), which raises
// the error in the procedure that returns it.
bool returns_error(Tcl_Interp *interp)
{
    Tcl_Obj *options = Tcl_GetReturnOptions(interp, TCL_RETURN);
    Tcl_IncrRefCount(options);
    bool error = option(options, "-code") == "1" && option(options, "-level") == "1";
    Tcl_DecrRefCount(options);
    return error;
}

void on_completion(debug_engine &engine, Tcl_Interp *interp, int level, int result)
{
    error_stop_state &errors = engine.errors;
    int command_code = result;
    if (result == TCL_RETURN && returns_error(interp)) result = TCL_ERROR;
    if (result != TCL_ERROR) {
        // Something at a shallower level completed: the error was caught.
        if (errors.propagating && level < errors.propagation_level) errors.release_propagation();
        return;
    }
    Tcl_Obj *value = Tcl_GetObjResult(interp);
    bool same = errors.propagating == value;
    errors.propagation_level = level;
    if (same) return;
    errors.release_propagation();
    errors.propagating = value;
    Tcl_IncrRefCount(value);
    if (!traces_suspended()) on_new_error(engine, interp, level, command_code);
}

// data[0] is the engine, data[1] the command's level.
int completed(ClientData data[], Tcl_Interp *interp, int result) noexcept
{
    try {
        debug_engine &engine = *static_cast<debug_engine *>(data[0]);
        if (!engine.errors.stops.empty())
            on_completion(engine, interp, static_cast<int>(reinterpret_cast<intptr_t>(data[1])),
                          result);
    } catch (...) {
        // A failure to look at an error must not change it.
    }
    return result;
}

} // namespace

std::string serve_catch_errors(debug_engine &engine, const std::string &payload)
{
    namespace tag = lumo::link::tag;
    std::vector<error_stop> stops;
    std::string error;
    if (!parse_stops(payload, stops, error)) return tag::ERROR + error + tag::ERROR_END;
    engine.errors.stops = stops;
    return tag::INFO + std::to_string(stops.size()) + tag::INFO_END;
}

bool set_error_catches(debug_engine &engine, const char *list)
{
    std::vector<error_stop> stops;
    std::string error;
    if (!parse_stops(list, stops, error)) return false;
    engine.errors.stops = stops;
    return true;
}

bool error_stops_set(const debug_engine &engine)
{
    return !engine.errors.stops.empty();
}

bool error_stops_need_full_trace(const debug_engine &engine)
{
    const std::vector<error_stop> &stops = engine.errors.stops;
    return std::any_of(stops.begin(), stops.end(), [](const error_stop &s) { return s.raised; });
}

error_handling command_handles_error(const char *text, int length,
                                     const std::vector<std::string> &code)
{
    // The first word as UNCAUGHT_LAMBDA reads it: lower-case letters after
    // optional "::", followed by white space.
    const char *p = text, *end = text + length;
    while (p < end && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    if (end - p >= 2 && p[0] == ':' && p[1] == ':') p += 2;
    const char *word = p;
    while (p < end && *p >= 'a' && *p <= 'z')
        ++p;
    if (p == word || p == end || !std::isspace(static_cast<unsigned char>(*p)))
        return error_handling::none;
    std::string name(word, p);
    if (name == "catch") return error_handling::caught;
    if (name == "vwait" || name == "update" || name == "tkwait") return error_handling::boundary;
    if (name != "try") return error_handling::none;
    std::vector<std::string> words;
    if (!list_words(std::string(text, static_cast<size_t>(length)), words))
        return error_handling::caught;
    for (size_t i = 2; i + 1 < words.size(); ++i) {
        const std::string &w = words[i], &pattern = words[i + 1];
        if (w == "on" && (pattern == "error" || pattern == "1")) return error_handling::caught;
        if (w != "trap") continue;
        std::vector<std::string> prefix;
        if (!list_words(pattern, prefix)) continue;
        size_t n = std::min(prefix.size(), code.size());
        std::vector<const char *> head;
        for (size_t k = 0; k < n; ++k)
            head.push_back(code[k].c_str());
        char *merged = Tcl_Merge(static_cast<int>(n), head.data());
        bool same = pattern == merged;
        Tcl_Free(merged);
        if (same) return error_handling::caught;
    }
    return error_handling::none;
}

const error_stop *uncaught_stop_matching(const debug_engine &engine, const logged_error &error)
{
    for (const error_stop &s : engine.errors.stops)
        if (!s.raised && matches(s, error.code_words, error.message)) return &s;
    return nullptr;
}

void stop_at_logged_error(debug_engine &engine, Tcl_Interp *interp, const error_stop &stop,
                          const logged_error &error, Tcl_Obj *frame, int level)
{
    // Should the full trace take over while the error unwinds (a step from
    // this stop), it sees the same error going on.
    error_stop_state &errors = engine.errors;
    errors.release_propagation();
    errors.propagating = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(errors.propagating);
    errors.propagation_level = level;
    std::string why = list_text(
        {"error", std::to_string(stop.id), "uncaught", error.message, error.code, error.info});
    unsigned changes = engine.breakpoint_changes();
    stop_and_serve(engine, interp, level, frame, stop_cause::own, why);
    // As after the trace's stops: a step, or breakpoints changed while
    // stopped, take the full trace (calls in progress watched); a continue
    // with the same breakpoints stays on the fast path.
    bool running = engine.step_mode == lumo::link::RUN && !engine.run_to_cursor.pending;
    if (!engine.fast_session || (running && engine.breakpoint_changes() == changes)) return;
    tclint_debug_go_full(interp, engine, true);
    if (running && !error_stops_need_full_trace(engine) && engine.watch.watchpoints.empty())
        tclint_debug_go_fast(interp, engine);
}

void watch_completion(debug_engine &engine, Tcl_Interp *interp, int level)
{
    Tcl_NRAddCallback(interp, completed, &engine,
                      reinterpret_cast<ClientData>(static_cast<intptr_t>(level)), nullptr, nullptr);
}

void end_error_propagation(debug_engine &engine)
{
    engine.errors.release_propagation();
}
