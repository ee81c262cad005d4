// The Tcl value type that carries tuples, the parsing of headings and tuples
// from their text form, and the resolution of attribute names.
#ifndef KOVA_TUPLEOBJ_H
#define KOVA_TUPLEOBJ_H

#include <tcl.h>
#include "kova_tuple.h"

extern const Tcl_ObjType Kova_TupleObjType;

// Wraps a tuple (taking a reference); the value has no string until needed.
Tcl_Obj *Kova_TupleObjNew(Kova_Tuple *t);
// The tuple inside a value that Tcl_ConvertToType made a tuple.
#define Kova_TupleObjTuple(obj) ((Kova_Tuple *)(obj)->internalRep.otherValuePtr)

int SetTupleFromAny(Tcl_Interp *interp, Tcl_Obj *obj);
// The shared shape of converting the text "{heading} {value}" to a tuple or
// relation: the heading is parsed, then `convert` parses the value over it
// and installs the result in `obj`. Errors report under "setfromany".
typedef int Kova_ValueConverter(Kova_TupleHeading *heading, Tcl_Interp *interp, Tcl_Obj *valueText,
    Tcl_Obj *target, Kova_ErrorInfo *errInfo);
int Kova_ValueSetFromAny(Tcl_Interp *interp, Tcl_Obj *obj, Kova_ValueConverter *convert);
// Each returns TCL_OK, or TCL_ERROR with the error reported (unless noted).
int Kova_TupleObjConvert(Kova_TupleHeading *heading, Tcl_Interp *interp, Tcl_Obj *valueText,
    Tcl_Obj *target, Kova_ErrorInfo *errInfo);
int Kova_TupleSetFromObj(Kova_Tuple *t, Tcl_Interp *interp, Tcl_Obj *nameValueList,
    Kova_ErrorInfo *errInfo);
int Kova_TupleUpdateFromObj(Kova_Tuple *t, Tcl_Interp *interp, Tcl_Obj *nameValueList,
    Kova_ErrorInfo *errInfo);
int Kova_TupleSetFromValueList(Kova_Tuple *t, Tcl_Interp *interp, Tcl_Obj *valueList,
    Kova_ErrorInfo *errInfo);
// A new tuple (count 0) over a new heading of the named attributes, or null.
Kova_Tuple *Kova_TuplePartialSetFromObj(Kova_TupleHeading *heading, Tcl_Interp *interp,
    Tcl_Obj *nameValueList, Kova_ErrorInfo *errInfo);

// Headings from their text; null with the error reported.
Kova_TupleHeading *Kova_TupleHeadingNewFromObj(Tcl_Interp *interp, Tcl_Obj *obj,
    Kova_ErrorInfo *errInfo);
// Offsets of the named attributes, first-mention order, repeats dropped;
// null with UNKNOWN_ATTR reported under "unknown command" / "NONE".
Kova_IntVector *Kova_TupleHeadingAttrsFromVect(const Kova_TupleHeading *heading,
    Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
Kova_IntVector *Kova_TupleHeadingAttrsFromObj(const Kova_TupleHeading *heading,
    Tcl_Interp *interp, Tcl_Obj *listObj);

#endif
