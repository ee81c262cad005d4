// Shell start-up and interpreter set-up: the process-wide state
// of the entry point and the pieces of app_init that tests look at.
#ifndef LUMO_SHELL_MAIN_H
#define LUMO_SHELL_MAIN_H

#include <tcl.h>

extern int debug_flag;
extern int profile_flag;
extern int script_argc;
extern char **script_argv;

// The interpreter that app_init creates and runs the script in.
extern Tcl_Interp *script_interp;

// The Tcl the shell requires, exactly its series: any 8.6.x
// and nothing of another series.
#define LUMO_TCL_REQUIREMENT "8.6.0-8.7a0"
#define LUMO_TCL_LIBRARY_VERSION "8.6"

// Tcl_Main's (Tk_MainEx's) application init procedure: sets up the script's
// interpreter, runs the script and ends the shell.
int app_init(Tcl_Interp *interp) noexcept;

#endif
