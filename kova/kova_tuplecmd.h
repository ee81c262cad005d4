// Handlers of the tuple command, and the variable assignment that the
// relation command's assign shares.
#ifndef KOVA_TUPLECMD_H
#define KOVA_TUPLECMD_H

#include <tcl.h>
#include "kova_tuple.h"

// Sets variables in the caller's scope from the tuple's attributes; objv
// holds the words after the tuple (attribute names or {attr var} lists).
// Returns the number set, or -1 with the error left in the interpreter
// (BAD_PAIRS_LIST and UNKNOWN_ATTR are reported into `errInfo` first).
int Kova_TupleAssignToVars(Kova_Tuple *t, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
                           Kova_ErrorInfo *errInfo);

int TupleAssignCmd(Tcl_Interp *, int, Tcl_Obj *const[]);
int TupleAttributesCmd(Tcl_Interp *, int, Tcl_Obj *const[]);
int TupleCreateCmd(Tcl_Interp *, int, Tcl_Obj *const[]);
int TupleDegreeCmd(Tcl_Interp *, int, Tcl_Obj *const[]);
int TupleEliminateCmd(Tcl_Interp *, int, Tcl_Obj *const[]);
int TupleEqualCmd(Tcl_Interp *, int, Tcl_Obj *const[]);
int TupleExtendCmd(Tcl_Interp *, int, Tcl_Obj *const[]);
int TupleExtractCmd(Tcl_Interp *, int, Tcl_Obj *const[]);
int TupleGetCmd(Tcl_Interp *, int, Tcl_Obj *const[]);
int TupleHeadingCmd(Tcl_Interp *, int, Tcl_Obj *const[]);
int TupleProjectCmd(Tcl_Interp *, int, Tcl_Obj *const[]);
int TupleRelationCmd(Tcl_Interp *, int, Tcl_Obj *const[]);
int TupleRenameCmd(Tcl_Interp *, int, Tcl_Obj *const[]);
int TupleUnwrapCmd(Tcl_Interp *, int, Tcl_Obj *const[]);
int TupleUpdateCmd(Tcl_Interp *, int, Tcl_Obj *const[]);
int TupleWrapCmd(Tcl_Interp *, int, Tcl_Obj *const[]);

#endif
