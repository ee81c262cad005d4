// The value type of a relvar's relation while it has holes (deleted
// tuples not yet closed up): its copies and its text leave the holes out.
#include "kova_relvar.h"
#include "kova_relationobj.h"
#include "kova_entry.h"

#include <cstring>

namespace
{

void FreeHoleyRep(Tcl_Obj *obj)
{
    Kova_RelationDelete(Kova_RelationObjRelation(obj));
    obj->internalRep.otherValuePtr = nullptr;
    obj->typePtr = nullptr;
}

// The tuples without the holes, sharing them.
Kova_Relation *compactCopy(const Kova_Relation *r)
{
    Kova_Relation *copy = Kova_RelationNew(r->heading);
    Kova_RelationReserve(copy, Kova_RelationCardinality(r));
    for (Kova_RelationIter it = Kova_RelationBegin(r); it != Kova_RelationEnd(r); ++it) {
        if (*it) {
            int added = Kova_RelationPushBack(copy, *it, nullptr);
            KOVA_ASSERT(added);
        }
    }
    return copy;
}

void DupHoleyRep(Tcl_Obj *src, Tcl_Obj *dup)
{
    dup->internalRep.otherValuePtr = compactCopy(Kova_RelationObjRelation(src));
    dup->typePtr = &Kova_RelationObjType;
}

void UpdateStringOfHoley(Tcl_Obj *obj)
{
    Kova_RelationPtr copy(compactCopy(Kova_RelationObjRelation(obj)));
    char *text = Kova_RelationStringOf(copy.get());
    obj->length = int(strlen(text));
    obj->bytes = text;
}

} // namespace

// No set-from-any: only a relvar makes values of this type, and any other
// code converts one to a relation through its text.
const Tcl_ObjType Kova_RelvarHoleyObjType = {
    "relvarValue",
    Kova_GuardedFree<FreeHoleyRep>,
    Kova_GuardedDup<DupHoleyRep>,
    Kova_GuardedUpdate<UpdateStringOfHoley>,
    nullptr,
};
