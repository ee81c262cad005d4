// Shell start-up and interpreter set-up: the pieces of app_init that tests
// look at.
#ifndef LUMO_SHELL_MAIN_H
#define LUMO_SHELL_MAIN_H

#include <tcl.h>

// The Tcl the shell requires, exactly its series: any 8.6.x
// and nothing of another series.
#define LUMO_TCL_REQUIREMENT "8.6.0-8.7a0"
#define LUMO_TCL_LIBRARY_VERSION "8.6"

// The environment variable a shell sets for the processes its script starts;
// a shell started with it and without the IDE's words runs as tclsh (wish).
#define LUMO_CHILD_MARK "LUMO_SHELL_CHILD"

// Tcl_Main's (Tk_MainEx's) application init procedure: sets up the script's
// interpreter, runs the script and ends the shell.
int app_init(Tcl_Interp *interp) noexcept;

#endif
