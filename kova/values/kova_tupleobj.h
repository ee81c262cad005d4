// The Tcl value type that carries tuples, the parsing of headings and tuples
// from their text form, and the resolution of attribute names.
#ifndef KOVA_TUPLEOBJ_H
#define KOVA_TUPLEOBJ_H

#include <tcl.h>
#include "kova_relation_ops_index.h"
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

// An attribute from its name and type words; null with the error reported.
Kova_Attribute *Kova_AttributeNewFromObjs(Tcl_Interp *interp, Tcl_Obj *nameObj, Tcl_Obj *typeObj,
                                          Kova_ErrorInfo *errInfo);
// Adds the attribute that two words name and type to `heading`; false with
// the error reported (DUPLICATE_ATTR for a name already there), the
// heading left to the caller.
bool Kova_TupleHeadingAddFromObjs(Kova_TupleHeading *heading, Tcl_Interp *interp, Tcl_Obj *nameObj,
                                  Tcl_Obj *typeObj, Kova_ErrorInfo *errInfo);
// Headings from their text; null with the error reported.
Kova_TupleHeading *Kova_TupleHeadingNewFromObj(Tcl_Interp *interp, Tcl_Obj *obj,
                                               Kova_ErrorInfo *errInfo);
// Offsets of the named attributes, first-mention order, repeats dropped;
// null with UNKNOWN_ATTR reported under "unknown command" / "NONE".
Kova_IntVector *Kova_TupleHeadingAttrsFromVect(const Kova_TupleHeading *heading, Tcl_Interp *interp,
                                               int objc, Tcl_Obj *const objv[]);
Kova_IntVector *Kova_TupleHeadingAttrsFromObj(const Kova_TupleHeading *heading, Tcl_Interp *interp,
                                              Tcl_Obj *listObj);

// The elements of a list, held by references while the record lives:
// coercing a nested value or parsing a nested heading may shimmer the list.
class Kova_HeldElements
{
public:
    Kova_HeldElements() = default;
    Kova_HeldElements(const Kova_HeldElements &) = delete;
    Kova_HeldElements &operator=(const Kova_HeldElements &) = delete;
    ~Kova_HeldElements()
    {
        for (Tcl_Obj *e : elems_) {
            Tcl_DecrRefCount(e);
        }
    }
    // TCL_OK, or TCL_ERROR with Tcl's list error in the interpreter.
    int split(Tcl_Interp *interp, Tcl_Obj *list)
    {
        int objc;
        Tcl_Obj **objv;
        if (Tcl_ListObjGetElements(interp, list, &objc, &objv) != TCL_OK) {
            return TCL_ERROR;
        }
        elems_.assign(objv, objv + objc);
        for (Tcl_Obj *e : elems_) {
            Tcl_IncrRefCount(e);
        }
        return TCL_OK;
    }
    // The same for a list of pairs: an odd count is BAD_PAIRS_LIST, reported.
    int splitPairs(Tcl_Interp *interp, Tcl_Obj *list, Kova_ErrorInfo *errInfo)
    {
        if (split(interp, list) != TCL_OK) {
            return TCL_ERROR;
        }
        if (size() % 2 != 0) {
            Kova_ErrorInfoSetErrorObj(errInfo, KOVA_ERR_BAD_PAIRS_LIST, list);
            Kova_InterpSetError(interp, errInfo);
            return TCL_ERROR;
        }
        return TCL_OK;
    }
    int size() const { return (int)elems_.size(); }
    Tcl_Obj **data() { return elems_.data(); }
    Tcl_Obj *operator[](int i) const { return elems_[size_t(i)]; }

private:
    Kova_OpsVector<Tcl_Obj *> elems_;
};

#endif
