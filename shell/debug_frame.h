// frame_description: the list that `info frame` gives for the command about
// to run, taken from the interpreter's current command frame (directly with
// the Tcl release the shell was built for, see shell_tclint.h).
#ifndef LUMO_SHELL_DEBUG_FRAME_H
#define LUMO_SHELL_DEBUG_FRAME_H

#include <tcl.h>

// Whether the interpreter is running a command that has a command frame (on
// a Tcl release other than the one the shell was built for: whether `info
// frame` counts any frame).
bool has_command_frame(Tcl_Interp *interp);

// The description of the current command frame as a new list object with one
// reference held for the caller, or nullptr when there is no current frame.
// The interpreter's result is left as it was.
Tcl_Obj *frame_description(Tcl_Interp *interp);

// The same description asked of Tcl's own `info frame` implementation (the
// reference the fast path is checked against; also its fallback).
Tcl_Obj *frame_description_from_info(Tcl_Interp *interp);

// Reads the three elements the engine uses. A source frame has "source" as
// element 1; *line is element 3 converted with atoi and *file element 5.
// Returns false (and leaves the outputs alone) for any other frame.
bool source_frame_position(Tcl_Obj *frame, const char **file, int *line);

// Where the current command sits: its command frame and the place in that
// frame's code (the bytecode pc, or the command's text for other frames).
// Tcl re-dispatches an ensemble subcommand, an alias target or an imported
// command without a new command frame and without moving the pc, so a command
// traced one level deeper with the key of the command before it is that same
// command again. On a Tcl release other than the one the shell was built for,
// the key is the frame's depth and a hash of its description; a command that
// starts a coroutine's body has no frame of its own there and takes its
// caller's.
struct command_key {
    const void *frame = nullptr;
    const void *place = nullptr;
    bool operator==(const command_key &other) const
    {
        return frame == other.frame && place == other.place;
    }
};
command_key current_command_key(Tcl_Interp *interp);

// Makes the interpreter skip every execution trace while the guard lives, so
// that scripts evaluated while stopped never re-enter the debugger trace. On
// a Tcl release other than the one the shell was built for, only the
// debugger trace is skipped (it asks traces_suspended()).
class trace_suspension
{
public:
    explicit trace_suspension(Tcl_Interp *interp);
    ~trace_suspension();
    trace_suspension(const trace_suspension &) = delete;
    trace_suspension &operator=(const trace_suspension &) = delete;

private:
    Tcl_Interp *interp_;
    bool internal_; // the interpreter's own flag is set
    bool was_set_;
};

// Whether a trace_suspension lives.
bool traces_suspended();

#endif
