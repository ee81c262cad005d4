// The relation value type and the parsing of relations from text.
#include "kova_relationobj.h"
#include "kova_tupleobj.h"
#include "kova_entry.h"

#include <cstring>

namespace
{

// Forward declarations, so that the type table below can name these procs before their bodies
// appear.
void FreeRelationInternalRep(Tcl_Obj *obj);
void DupRelationInternalRep(Tcl_Obj *src, Tcl_Obj *dup);
void UpdateStringOfRelation(Tcl_Obj *obj);

} // namespace

// Tcl reaches each of these procs through its Kova_Guarded template whenever it frees, duplicates,
// prints or converts a relation value.
const Tcl_ObjType Kova_RelationObjType = {
    Kova_RelationTypeName,
    Kova_GuardedFree<FreeRelationInternalRep>,
    Kova_GuardedDup<DupRelationInternalRep>,
    Kova_GuardedUpdate<UpdateStringOfRelation>,
    Kova_GuardedSetFromAny<SetRelationFromAny>,
};

namespace
{

// Each value holds its relation alone, so freeing the value deletes the relation. Clearing the
// pointer and the type leaves the object with no internal rep.
void FreeRelationInternalRep(Tcl_Obj *obj)
{
    Kova_RelationDelete(Kova_RelationObjRelation(obj));
    obj->internalRep.otherValuePtr = nullptr;
    obj->typePtr = nullptr;
}

// The duplicate gets its own relation from Kova_RelationDup, because the free proc deletes one
// relation for each value.
void DupRelationInternalRep(Tcl_Obj *src, Tcl_Obj *dup)
{
    KOVA_ASSERT(src->typePtr == &Kova_RelationObjType);
    dup->internalRep.otherValuePtr = Kova_RelationDup(Kova_RelationObjRelation(src));
    dup->typePtr = &Kova_RelationObjType;
}

// Tcl frees obj->bytes itself, so the text must come from Tcl's allocator. The length leaves out
// the terminating NUL.
void UpdateStringOfRelation(Tcl_Obj *obj)
{
    char *text = Kova_RelationStringOf(Kova_RelationObjRelation(obj));
    obj->length = int(strlen(text));
    obj->bytes = text;
}

// Frees whatever rep the object held before storing r, often the list that the text was just
// parsed from. The object then holds r and deletes it when freed.
void installRelation(Tcl_Obj *obj, Kova_Relation *r)
{
    if (obj->typePtr && obj->typePtr->freeIntRepProc) {
        obj->typePtr->freeIntRepProc(obj);
    }
    obj->internalRep.otherValuePtr = r;
    obj->typePtr = &Kova_RelationObjType;
}

} // namespace

// With the string invalidated, UpdateStringOfRelation builds the text only when something first
// asks for it.
Tcl_Obj *Kova_RelationObjNew(Kova_Relation *r)
{
    Tcl_Obj *obj = Tcl_NewObj();
    Tcl_InvalidateStringRep(obj);
    installRelation(obj, r);
    return obj;
}

namespace
{

// The Relation row of the attribute type table: what the records need of
// relation values.
const Kova_Relation *asRelation(const void *record)
{
    return static_cast<const Kova_Relation *>(record);
}

const Kova_CompoundType relationCompound = {
    &Kova_RelationObjType,
    [](Tcl_Interp *interp, Tcl_Obj *value) -> void * {
        // Converts the value in place. The pointer returned stays valid only while the value keeps
        // the relation rep.
        if (Tcl_ConvertToType(interp, value, &Kova_RelationObjType) != TCL_OK) {
            return nullptr;
        }
        return Kova_RelationObjRelation(value);
    },
    [](void *record) { return Kova_RelationObjNew(static_cast<Kova_Relation *>(record)); },
    Kova_RelationObjConvert,
    [](const void *record) { return asRelation(record)->heading; },
    [](const void *r1, const void *r2) {
        // Only a result of exactly 1 counts as equal. Any other result of Kova_RelationEqual maps
        // to 0.
        return int(Kova_RelationEqual(asRelation(r1), asRelation(r2)) == 1);
    },
    [](const void *record) {
        const Kova_Relation *r = asRelation(record);
        // Summing the tuple hashes makes the hash independent of tuple order, so {t1 t2} and {t2
        // t1} hash alike. Overflow wraps because h is unsigned.
        unsigned int h = 0;
        for (Kova_RelationIter it = Kova_RelationBegin(r); it != Kova_RelationEnd(r); ++it) {
            h += Kova_TupleHash(*it);
        }
        return h;
    },
    [](const void *record) { return Kova_RelationValueStringOf(asRelation(record)); },
    [](const void *record, Kova_AttributeValueScanFlags *flags) {
        return Kova_RelationScanValue(asRelation(record), flags);
    },
    [](const void *record, char *dst, const Kova_AttributeValueScanFlags *flags) {
        return Kova_RelationConvertValue(asRelation(record), dst, flags);
    },
    [](const void *record, Kova_TupleHeading *heading, const Kova_IntVector *order) {
        // Rebuilds the relation over the given heading, placing each tuple's values by order. The
        // source's tuples are already distinct, so no push should be refused.
        const Kova_Relation *source = asRelation(record);
        Kova_Relation *r = Kova_RelationNew(heading);
        Kova_RelationReserve(r, Kova_RelationCardinality(source));
        for (Kova_RelationIter it = source->start; it != source->finish; ++it) {
            int added = Kova_RelationPushBack(r, *it, order);
            KOVA_ASSERT(added);
        }
        return Kova_RelationObjNew(r);
    },
};

// Registers the row during static initialization. The bool exists only so that the call runs.
[[maybe_unused]] const bool relationProvided =
    Kova_AttributeProvideCompound(Relation_Type, &relationCompound);

} // namespace

// The text is a two-element list of a heading and a tuple list, e.g. {a int} {{a 1} {a 2}}.
int SetRelationFromAny(Tcl_Interp *interp, Tcl_Obj *obj)
{
    return Kova_ValueSetFromAny(interp, obj, Kova_RelationObjConvert);
}

int Kova_RelationObjConvert(Kova_TupleHeading *heading, Tcl_Interp *interp, Tcl_Obj *valueText,
                            Tcl_Obj *target, Kova_ErrorInfo *errInfo)
{
    // elems holds references to the tuple texts, so they survive installRelation freeing the
    // target's list rep.
    Kova_HeldElements elems;
    if (elems.split(interp, valueText) != TCL_OK) {
        return TCL_ERROR;
    }
    Kova_Relation *r = Kova_RelationNew(heading);
    Kova_RelationReserve(r, elems.size());
    int status = TCL_OK;
    // Stops at the first bad tuple. Its error is already reported, so only the half-built relation
    // needs deleting. With {{a 1} {a 1}}, the second element fails with DUPLICATE_TUPLE.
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
    // A refused push means an equal tuple is already in r. In that case r did not take t, so it is
    // freed here. On success t stays with r.
    if (!Kova_RelationPushBack(r, t, nullptr)) {
        Kova_TupleDelete(t);
        Kova_ErrorInfoSetErrorObj(errInfo, KOVA_ERR_DUPLICATE_TUPLE, nameValueList);
        Kova_InterpSetError(interp, errInfo);
        return TCL_ERROR;
    }
    return TCL_OK;
}
