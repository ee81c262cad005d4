// The shell's background-error handler, the replacement of ::tcl::Bgerror.
#ifndef LUMO_SHELL_DEBUG_BGERROR_H
#define LUMO_SHELL_DEBUG_BGERROR_H

#include <tcl.h>

// Creates ::tcl::Bgerror in the interpreter. Tcl calls it with the message
// and the return options of each background error; it
//  - checks its words as Tcl's own handler does (a message, and options with
//    an integer -level and -code), and does nothing for a -code of 0 at
//    -level 0;
//  - takes the message, -errorinfo and -errorcode from those arguments (for a
//    code other than an error, the message Tcl's own handler gives);
//  - calls the script's own handler at global level, as Tcl's handler and
//    Tk's default bgerror do, with errorInfo and errorCode set: its bgerror
//    when it defined one (it exists without auto-loading and is not Tk's
//    error dialog), else, where Tk is loaded, its ::tkerror; a break from the
//    handler drops the errors still queued;
//  - otherwise, or when that handler fails (its failure is appended), reports
//    the error to the IDE and ends the shell with status -1.
void install_bgerror_handler(Tcl_Interp *interp);
// The command created is kept as the engine's bgerror_command, which the
// debugger trace passes by.

#endif
