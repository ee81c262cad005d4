// The script's errorInfo and errorCode variables around the debugger's own
// evaluations while the script runs (breakpoint conditions and log
// messages). An evaluation that fails, or catches an error inside, writes
// them; reading both before and after every evaluation would cost more than
// the evaluation. So write traces keep a copy of what the script last wrote
// and count every write: only an evaluation that wrote them puts the copy
// back.
#ifndef LUMO_SHELL_DEBUG_ERROR_VARS_H
#define LUMO_SHELL_DEBUG_ERROR_VARS_H

#include "debug_watch.h"

#include <tcl.h>

struct error_vars_watch {
    bool installed = false;
    unsigned long writes = 0; // writes and unsets of either variable
    bool ours = false;        // an evaluation of the debugger's runs
    held info, code;          // the script's last values (absent: unset)
};

// Keeps the interpreter's state (result, return options) and the two
// variables as they were while it lives.
class error_vars_kept
{
public:
    error_vars_kept(Tcl_Interp *interp, error_vars_watch &watch);
    ~error_vars_kept();
    error_vars_kept(const error_vars_kept &) = delete;
    error_vars_kept &operator=(const error_vars_kept &) = delete;

private:
    Tcl_Interp *interp_;
    error_vars_watch &watch_;
    Tcl_InterpState state_;
    unsigned long writes_;
};

#endif
