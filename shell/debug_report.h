// The texts the debugger sends while stopped: the stop report, the WATCH
// section, and the replies to GETVAR and EVAL. Values are read
// by evaluating small scripts in the script's interpreter, in the variable
// frame of the command at which execution stopped; the caller keeps the
// debugger trace suspended meanwhile.
#ifndef LUMO_SHELL_DEBUG_REPORT_H
#define LUMO_SHELL_DEBUG_REPORT_H

#include <tcl.h>

#include <string>

// "[WHERE]" frame "[/WHERE]" + WATCH + "[LOCALS]" ... "[/LOCALS]" +
// "[GLOBALS][/GLOBALS]".
std::string build_stop_report(Tcl_Interp *interp, const char *frame_description);

// "[WATCH]", one item per watch of the engine, "[/WATCH]".
std::string watch_section(Tcl_Interp *interp);

// "[INFO]value[/INFO]", or "[ERROR]message[/ERROR]" when reading fails.
std::string getvar_reply(Tcl_Interp *interp, const char *name);

// Evaluates the script; replies as getvar_reply does.
std::string eval_reply(Tcl_Interp *interp, const char *script);

// Whether a variable name reaches a script text unchanged as one word.
// Other names are read through the C interface instead of being pasted into
// script text (a name such as "a b" would otherwise set a to b).
bool plain_variable_name(const char *name);

#endif
