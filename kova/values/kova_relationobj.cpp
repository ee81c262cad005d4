// The relation value type and the parsing of relations from text.
#include "kova_relationobj.h"
#include "kova_tupleobj.h"
#include "kova_entry.h"

#include <cstring>

namespace
{

void FreeRelationInternalRep(Tcl_Obj *obj);
void DupRelationInternalRep(Tcl_Obj *src, Tcl_Obj *dup);
void UpdateStringOfRelation(Tcl_Obj *obj);

} // namespace

const Tcl_ObjType Kova_RelationObjType = {
    Kova_RelationTypeName,
    Kova_GuardedFree<FreeRelationInternalRep>,
    Kova_GuardedDup<DupRelationInternalRep>,
    Kova_GuardedUpdate<UpdateStringOfRelation>,
    Kova_GuardedSetFromAny<SetRelationFromAny>,
};

namespace
{

void FreeRelationInternalRep(Tcl_Obj *obj)
{
    Kova_RelationDelete(Kova_RelationObjRelation(obj));
    obj->internalRep.otherValuePtr = nullptr;
    obj->typePtr = nullptr;
}

void DupRelationInternalRep(Tcl_Obj *src, Tcl_Obj *dup)
{
    KOVA_ASSERT(src->typePtr == &Kova_RelationObjType);
    dup->internalRep.otherValuePtr = Kova_RelationDup(Kova_RelationObjRelation(src));
    dup->typePtr = &Kova_RelationObjType;
}

void UpdateStringOfRelation(Tcl_Obj *obj)
{
    char *text = Kova_RelationStringOf(Kova_RelationObjRelation(obj));
    obj->length = int(strlen(text));
    obj->bytes = text;
}

void installRelation(Tcl_Obj *obj, Kova_Relation *r)
{
    if (obj->typePtr && obj->typePtr->freeIntRepProc) {
        obj->typePtr->freeIntRepProc(obj);
    }
    obj->internalRep.otherValuePtr = r;
    obj->typePtr = &Kova_RelationObjType;
}

} // namespace

Tcl_Obj *Kova_RelationObjNew(Kova_Relation *r)
{
    Tcl_Obj *obj = Tcl_NewObj();
    Tcl_InvalidateStringRep(obj);
    installRelation(obj, r);
    return obj;
}

int SetRelationFromAny(Tcl_Interp *interp, Tcl_Obj *obj)
{
    return Kova_ValueSetFromAny(interp, obj, Kova_RelationObjConvert);
}

int Kova_RelationObjConvert(Kova_TupleHeading *heading, Tcl_Interp *interp, Tcl_Obj *valueText,
                            Tcl_Obj *target, Kova_ErrorInfo *errInfo)
{
    Kova_HeldElements elems;
    if (elems.split(interp, valueText) != TCL_OK) {
        return TCL_ERROR;
    }
    Kova_Relation *r = Kova_RelationNew(heading);
    Kova_RelationReserve(r, elems.size());
    int status = TCL_OK;
    for (int i = 0; i < elems.size(); ++i) {
        if (Kova_RelationInsertTupleValue(r, interp, elems[i], errInfo) != TCL_OK) {
            status = TCL_ERROR;
            break;
        }
    }
    if (status != TCL_OK) {
        Kova_RelationDelete(r);
        return TCL_ERROR;
    }
    installRelation(target, r);
    return TCL_OK;
}

int Kova_RelationInsertTupleValue(Kova_Relation *r, Tcl_Interp *interp, Tcl_Obj *nameValueList,
                                  Kova_ErrorInfo *errInfo)
{
    Kova_Tuple *t = Kova_TupleNew(r->heading);
    if (Kova_TupleSetFromObj(t, interp, nameValueList, errInfo) != TCL_OK) {
        Kova_TupleDelete(t);
        return TCL_ERROR;
    }
    if (!Kova_RelationPushBack(r, t, nullptr)) {
        Kova_TupleDelete(t);
        Kova_ErrorInfoSetErrorObj(errInfo, KOVA_ERR_DUPLICATE_TUPLE, nameValueList);
        Kova_InterpSetError(interp, errInfo);
        return TCL_ERROR;
    }
    return TCL_OK;
}
