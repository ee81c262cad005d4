// The shell's own commands and the guarded start of its interpreter set-up:
// every function of the shell that Tcl calls keeps C++ exceptions out of Tcl
// (lumo/no_throw.h).
#ifndef LUMO_SHELL_COMMANDS_H
#define LUMO_SHELL_COMMANDS_H

#include <tcl.h>

// __lumo_typeof__ name: the name of the internal type of the variable's
// value, "" when it has none or when there is no such variable.
void install_typeof_command(Tcl_Interp *interp);

// Runs the body of an application init procedure (Tcl_Main's or Tk_MainEx's
// app_init). The body does not return normally: it ends the shell. When it
// throws, the shell reports "internal error: <reason>" in an error box,
// closes the link and exits with status -1, as after a failed Tcl_Init.
int run_app_init(Tcl_Interp *interp, int (*body)(Tcl_Interp *)) noexcept;

#endif
