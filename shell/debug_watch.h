// Watchpoints and return values. A watchpoint is a Tcl variable trace that
// stops the script where the watched variable is written, read or unset, so
// it costs nothing where the variable is not touched; a local's watchpoint
// goes when its frame returns. The return capture is an execution trace
// (leave) on the stopped frame's procedure, kept until the next stop.
#ifndef LUMO_SHELL_DEBUG_WATCH_H
#define LUMO_SHELL_DEBUG_WATCH_H

#include <lumo/tcl_lists.h>
#include <tcl.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class debug_engine;

// The engine's words and lists, quoted and read as Tcl does.
using lumo::list_text;
using lumo::list_words;

// A Tcl_Obj reference that may be copied and may be null.
class held
{
public:
    held() = default;
    explicit held(Tcl_Obj *obj) : obj_(obj)
    {
        if (obj_) Tcl_IncrRefCount(obj_);
    }
    held(const held &other) : held(other.obj_) {}
    held &operator=(const held &other)
    {
        held copy(other);
        std::swap(obj_, copy.obj_);
        return *this;
    }
    ~held()
    {
        if (obj_) Tcl_DecrRefCount(obj_);
    }
    bool present() const { return obj_ != nullptr; }
    Tcl_Obj *get() const { return obj_; }
    std::string text() const { return obj_ ? Tcl_GetString(obj_) : ""; }
    // A list of no element (no value) or one (the value).
    std::string as_optional() const { return obj_ ? list_text({Tcl_GetString(obj_)}) : ""; }

private:
    Tcl_Obj *obj_ = nullptr;
};

struct watchpoint {
    int id = 0;
    int mode = 1;      // access bits: 1 write, 2 read
    std::string name;  // as the IDE gave it
    std::string part1; // the variable (qualified for a global)
    std::string part2; // the element, when the name gives one
    bool element = false;
    bool local = false; // a procedure's local: goes when its frame returns
    int level = 0;      // `info level` of that frame
    bool traced = false;
    std::map<std::string, held> values; // last seen, by element ("" for the whole)
};

// The watchpoints' and the return capture's part of the engine's state.
struct watch_state {
    // Shared: a variable trace in progress keeps its watchpoint while the
    // IDE deletes it during the stop.
    std::vector<std::shared_ptr<watchpoint>> watchpoints;
    struct return_capture {
        bool armed = false;
        bool fired = false;
        int level = 0;    // `info level` of the procedure's frame
        std::string proc; // its full name when armed
        int code = 0;     // what it returned
        held value;
    } capture;
    // The command the capture's leave trace calls, once made.
    Tcl_Command returned_command = nullptr;
};

// Serves a WATCHPOINT message (lumo/link_protocol.h) while stopped; returns
// the reply text.
std::string serve_watchpoint(Tcl_Interp *interp, const std::string &payload);

// Serves CAPTURE_RETURN while stopped: the next stop report tells what the
// stopped frame's procedure returned, if it returns before then.
void arm_return_capture(debug_engine &engine, Tcl_Interp *interp);

// A procedure with breakpoints has returned code (its result the
// interpreter's): the capture takes it when it is the procedure captured,
// which the fast path called without the trace that would run its leave
// trace.
void note_wrapped_return(debug_engine &engine, Tcl_Interp *interp, int code);

// The RETURN section's text ("PROC CODE VALUE" as a list), or "" when
// nothing returned since the capture was armed. Disarms it: every stop calls
// this.
std::string take_returned(debug_engine &engine, Tcl_Interp *interp);

// Whether token is the command the return capture has Tcl call (not a
// command of the script, so the trace passes it by).
bool is_watch_command(const debug_engine &engine, Tcl_Command token);

// The `info level` of the interpreter's current variable frame, read without
// touching its result, errorInfo or the trace (-1 when it cannot be read).
int current_level(Tcl_Interp *interp);

#endif
