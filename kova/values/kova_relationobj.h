// The Tcl value type that carries relations and their parsing from text.
#ifndef KOVA_RELATIONOBJ_H
#define KOVA_RELATIONOBJ_H

#include <tcl.h>
#include "kova_relation.h"

extern const Tcl_ObjType Kova_RelationObjType;

// Wraps a relation, taking ownership; the value has no string until needed.
Tcl_Obj *Kova_RelationObjNew(Kova_Relation *r);
#define Kova_RelationObjRelation(obj) ((Kova_Relation *)(obj)->internalRep.otherValuePtr)

int SetRelationFromAny(Tcl_Interp *interp, Tcl_Obj *obj);
// TCL_OK, or TCL_ERROR with the error reported.
int Kova_RelationObjConvert(Kova_TupleHeading *heading, Tcl_Interp *interp, Tcl_Obj *valueText,
                            Tcl_Obj *target, Kova_ErrorInfo *errInfo);
int Kova_RelationInsertTupleValue(Kova_Relation *r, Tcl_Interp *interp, Tcl_Obj *nameValueList,
                                  Kova_ErrorInfo *errInfo);

#endif
