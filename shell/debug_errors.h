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

// Serves a CATCH_ERRORS message (lumo/link_protocol.h): replaces the list of
// error stops. Returns the reply text.
std::string serve_catch_errors(Tcl_Interp *interp, const std::string &payload);

// The project file's CATCH element: the list before the script starts.
// False (and nothing set) when the text does not read as that list.
bool set_error_catches(const char *list);

// Whether any error stop is set: the trace then calls watch_completion.
bool error_stops_set();

// Called by the trace before the command at nesting level `level` runs:
// looks at how it completes.
void watch_completion(Tcl_Interp *interp, int level);

// The error that was propagating has been handed to the background error
// handler: the next one is a new error even if it is the same value.
void end_error_propagation();

#endif
