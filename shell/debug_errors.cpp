// Error stops: see debug_errors.h.
#include "debug_errors.h"

#include "debug.h"
#include "debug_frame.h"
#include "debug_watch.h"

#include <lumo/link_protocol.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{

struct error_stop {
    int id = 0;
    bool raised = false; // else uncaught
    std::string pattern; // "" for every error
};
std::vector<error_stop> error_stops;

// The error now propagating outwards: its result value (held, so that the
// pointer cannot be reused) and the level it has reached. Tcl keeps the same
// result value while an error unwinds (try's finally included), so a failure
// with that value is the same error going on.
struct propagation_state {
    Tcl_Obj *result = nullptr;
    int level = 0;
} propagation;

void release_propagation()
{
    if (propagation.result) Tcl_DecrRefCount(propagation.result);
    propagation.result = nullptr;
}

std::vector<std::string> split(const std::string &text, bool &ok)
{
    int count = 0;
    const char **elements = nullptr;
    ok = Tcl_SplitList(nullptr, text.c_str(), &count, &elements) == TCL_OK;
    std::vector<std::string> words;
    if (!ok) return words;
    words.assign(elements, elements + count);
    Tcl_Free(reinterpret_cast<char *>(elements));
    return words;
}

bool parse_stops(const std::string &text, std::vector<error_stop> &out, std::string &error)
{
    bool ok = false;
    std::vector<std::string> items = split(text, ok);
    if (!ok) {
        error = "not a list";
        return false;
    }
    for (const std::string &item : items) {
        std::vector<std::string> words = split(item, ok);
        if (!ok || words.size() < 2 || words.size() > 3 ||
            (words[1] != "raised" && words[1] != "uncaught")) {
            error = "not \"ID raised|uncaught ?PATTERN?\": " + item;
            return false;
        }
        out.push_back(
            {std::atoi(words[0].c_str()), words[1] == "raised", words.size() == 3 ? words[2] : ""});
    }
    return true;
}

// A pattern matches when it is a prefix of the errorCode (word by word) or
// a glob that matches the message.
bool matches(const std::string &pattern, const std::string &code, const std::string &message)
{
    if (pattern.empty()) return true;
    if (Tcl_StringMatch(message.c_str(), pattern.c_str())) return true;
    bool ok_p = false, ok_c = false;
    std::vector<std::string> p = split(pattern, ok_p), c = split(code, ok_c);
    if (!ok_p || !ok_c || p.empty() || p.size() > c.size()) return false;
    for (size_t i = 0; i < p.size(); ++i)
        if (p[i] != c[i]) return false;
    return true;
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
void on_new_error(Tcl_Interp *interp, int level, int code_of_command)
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

    const error_stop *chosen = nullptr;
    for (const error_stop &s : error_stops)
        if (!chosen && s.raised && matches(s.pattern, code, message)) chosen = &s;
    if (!chosen) {
        bool checked = false, is_uncaught = false;
        for (const error_stop &s : error_stops) {
            if (chosen || s.raised || !matches(s.pattern, code, message)) continue;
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

void on_completion(Tcl_Interp *interp, int level, int result)
{
    int command_code = result;
    if (result == TCL_RETURN && returns_error(interp)) result = TCL_ERROR;
    if (result != TCL_ERROR) {
        // Something at a shallower level completed: the error was caught.
        if (propagation.result && level < propagation.level) release_propagation();
        return;
    }
    Tcl_Obj *value = Tcl_GetObjResult(interp);
    bool same = propagation.result == value;
    propagation.level = level;
    if (same) return;
    release_propagation();
    propagation.result = value;
    Tcl_IncrRefCount(value);
    if (!traces_suspended()) on_new_error(interp, level, command_code);
}

int completed(ClientData data[], Tcl_Interp *interp, int result) noexcept
{
    try {
        if (!error_stops.empty())
            on_completion(interp, static_cast<int>(reinterpret_cast<intptr_t>(data[0])), result);
    } catch (...) {
        // A failure to look at an error must not change it.
    }
    return result;
}

} // namespace

std::string serve_catch_errors(Tcl_Interp *, const std::string &payload)
{
    namespace tag = lumo::link::tag;
    std::vector<error_stop> stops;
    std::string error;
    if (!parse_stops(payload, stops, error)) return tag::ERROR + error + tag::ERROR_END;
    error_stops = stops;
    return tag::INFO + std::to_string(stops.size()) + tag::INFO_END;
}

bool set_error_catches(const char *list)
{
    std::vector<error_stop> stops;
    std::string error;
    if (!parse_stops(list, stops, error)) return false;
    error_stops = stops;
    return true;
}

bool error_stops_set()
{
    return !error_stops.empty();
}

void watch_completion(Tcl_Interp *interp, int level)
{
    Tcl_NRAddCallback(interp, completed, reinterpret_cast<ClientData>(static_cast<intptr_t>(level)),
                      nullptr, nullptr, nullptr);
}

void end_error_propagation()
{
    release_propagation();
}
