// Watchpoints and return values. A watchpoint is a Tcl variable trace that
// stops the script where the watched variable is written, read or unset, so
// it costs nothing where the variable is not touched; a local's watchpoint
// goes when its frame returns. The return capture is an execution trace
// (leave) on the stopped frame's procedure, kept until the next stop.
#ifndef LUMO_SHELL_DEBUG_WATCH_H
#define LUMO_SHELL_DEBUG_WATCH_H

#include <tcl.h>

#include <string>

// Serves a WATCHPOINT message (lumo/link_protocol.h) while stopped; returns
// the reply text.
std::string serve_watchpoint(Tcl_Interp *interp, const std::string &payload);

// Serves CAPTURE_RETURN while stopped: the next stop report tells what the
// stopped frame's procedure returned, if it returns before then.
void arm_return_capture(Tcl_Interp *interp);

// The RETURN section's text ("PROC CODE VALUE" as a list), or "" when
// nothing returned since the capture was armed. Disarms it: every stop calls
// this.
std::string take_returned(Tcl_Interp *interp);

// Whether token is the command the return capture has Tcl call (not a
// command of the script, so the trace passes it by).
bool is_watch_command(Tcl_Command token);

// The `info level` of the interpreter's current variable frame, read without
// touching its result, errorInfo or the trace (-1 when it cannot be read).
int current_level(Tcl_Interp *interp);

// A Tcl list of the words, as Tcl_Merge quotes them.
std::string list_text(std::initializer_list<std::string> words);

#endif
