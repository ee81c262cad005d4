// Error stops: see debug_errors.h.
#include "debug_errors.h"

#include "debug.h"
#include "debug_engine.h"
#include "debug_frame.h"
#include "debug_watch.h"

#include <lumo/link_protocol.h>

#include <algorithm>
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
                is_uncaught = uncaught(interp, code);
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

void watch_completion(debug_engine &engine, Tcl_Interp *interp, int level)
{
    Tcl_NRAddCallback(interp, completed, &engine,
                      reinterpret_cast<ClientData>(static_cast<intptr_t>(level)), nullptr, nullptr);
}

void end_error_propagation(debug_engine &engine)
{
    engine.errors.release_propagation();
}
