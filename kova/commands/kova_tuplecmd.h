// Handlers of the tuple command, and the variable assignment that the
// relation command's assign shares.
#ifndef KOVA_TUPLECMD_H
#define KOVA_TUPLECMD_H

#include <tcl.h>
#include "kova_subcmds.h"
#include "kova_tuple.h"

// Sets variables in the caller's scope from the tuple's attributes; objv
// holds the words after the tuple (attribute names or {attr var} lists).
// Returns the number set, or -1 with the error left in the interpreter
// (BAD_PAIRS_LIST and UNKNOWN_ATTR are reported into `errInfo` first).
int Kova_TupleAssignToVars(Kova_Tuple *t, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
                           Kova_ErrorInfo *errInfo);

// The handlers, one per TUPLE_ROW line of kova_subcmds.h.
#define KOVA_TUPLE_HANDLER(name, handler, ...) int handler(Tcl_Interp *, int, Tcl_Obj *const[]);
KOVA_TUPLE_ROWS(KOVA_TUPLE_HANDLER)
#undef KOVA_TUPLE_HANDLER

#endif
