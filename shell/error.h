// Error reporting: the error report to the IDE, and (boxes.h) the message
// boxes, which here are written to standard error as "title: text".
#ifndef LUMO_SHELL_ERROR_H
#define LUMO_SHELL_ERROR_H

#include "boxes.h"

#include <tcl.h>

// Builds the error notification text ([WHERE]...[/WHERE][MESSAGE]...[/MESSAGE])
// from the global errorInfo and errorCode and from the engine's position. The result is
// a new Tcl_Alloc'd string; the caller frees it with Tcl_Free.
char *build_error_report(Tcl_Interp *interp);

// send_signal(lumo::link::ERROR_MESSAGE), send_message(report), receive_kind().
// Returns whether the header that came back was an ACK.
int report_error_to_ide(Tcl_Interp *interp);

#endif
