// Error stops: the script stops where an error is raised, either every error
// that matches a pattern ("raised", caught ones included) or one that
// nothing in the script will catch ("uncaught": it is about to end the
// script or an event handler). The trace has Tcl call back when each command
// completes (Tcl_NRAddCallback), so the stop happens in the frame of the
// innermost command that failed, before Tcl unwinds it.
#ifndef LUMO_SHELL_DEBUG_ERRORS_H
#define LUMO_SHELL_DEBUG_ERRORS_H

#include <tcl.h>

#include <string>
#include <vector>

class debug_engine;

struct error_stop {
    int id = 0;
    bool raised = false; // else uncaught
    std::string pattern; // "" for every error
    // The pattern's words, when it reads as a list: an errorCode prefix.
    std::vector<std::string> code_prefix;
};

// The error stops' part of the engine's state.
struct error_stop_state {
    error_stop_state() = default;
    ~error_stop_state() { release_propagation(); }
    error_stop_state(const error_stop_state &) = delete;
    error_stop_state &operator=(const error_stop_state &) = delete;

    void release_propagation()
    {
        if (propagating) Tcl_DecrRefCount(propagating);
        propagating = nullptr;
    }

    std::vector<error_stop> stops;
    // The error now propagating outwards: its result value (held, so that
    // the pointer cannot be reused) and the level it has reached. Tcl keeps
    // the same result value while an error unwinds (try's finally included),
    // so a failure with that value is the same error going on.
    Tcl_Obj *propagating = nullptr;
    int propagation_level = 0;
};

// Serves a CATCH_ERRORS message (lumo/link_protocol.h): replaces the list of
// error stops. Returns the reply text.
std::string serve_catch_errors(debug_engine &engine, const std::string &payload);

// The project file's CATCH element: the list before the script starts.
// False (and nothing set) when the text does not read as that list.
bool set_error_catches(debug_engine &engine, const char *list);

// Whether any error stop is set: the trace then calls watch_completion.
bool error_stops_set(const debug_engine &engine);

// Whether the error stops need the full trace: a "raised" stop looks at
// every error, caught ones included. "uncaught" stops alone keep the fast
// path, which decides when Tcl first logs an error (stop_at_logged_error).
bool error_stops_need_full_trace(const debug_engine &engine);

// What a command on the stack does with an error raised inside it, judged
// from its text as the full trace judges the `info frame` commands: catch
// catches; try catches with `on error` or a trap whose pattern is a prefix
// of the errorCode; the event loop (vwait, update, tkwait) is a boundary.
enum class error_handling { none, caught, boundary };
error_handling command_handles_error(const char *text, int length,
                                     const std::vector<std::string> &code);

// The error words of the error Tcl is logging for the first time: its
// message, errorCode words (NONE when unset) and, from the errorInfo text
// logged so far, the part that came with the error itself.
struct logged_error {
    std::string message, code, info;
    std::vector<std::string> code_words;
};

// The uncaught error stop whose pattern matches the error, or nullptr.
const error_stop *uncaught_stop_matching(const debug_engine &engine, const logged_error &error);

// Stops at the failing command (frame: its description, borrowed; level:
// its nesting level) for an uncaught stop, with the report the full trace
// gives; the error then propagates without stopping again.
void stop_at_logged_error(debug_engine &engine, Tcl_Interp *interp, const error_stop &stop,
                          const logged_error &error, Tcl_Obj *frame, int level);

// Called by the trace before the command at nesting level `level` runs:
// looks at how it completes.
void watch_completion(debug_engine &engine, Tcl_Interp *interp, int level);

// The error that was propagating has been handed to the background error
// handler: the next one is a new error even if it is the same value.
void end_error_propagation(debug_engine &engine);

#endif
