// Relations: a heading and a vector of tuples in insertion order, kept
// distinct by a hash index on whole tuple values.
#ifndef KOVA_RELATION_H
#define KOVA_RELATION_H

#include <tcl.h>
#include "kova_tuple.h"

typedef Kova_Tuple **Kova_RelationIter;

// The hash index over whole tuple values (hashing and equality of the
// tupleHashType key type): open addressing with linear probing in one flat
// array, each slot the tuple's hash and its offset in the vector (-1 when
// free). It needs no allocation per tuple and is sized for the vector's
// capacity. It covers the first `covered` tuples of the vector: tuples
// stored by Kova_RelationPushDistinct enter it only when something first
// looks a tuple up, so a result that is only read in order never builds
// it. Every stored tuple holds a reference for the index.
struct Kova_RelationIndexSlot {
    unsigned hash;
    int offset;
};
struct Kova_RelationIndex {
    Kova_RelationIndexSlot *slots; // null while nothing was stored or reserved
    size_t mask;                   // slot count - 1
    int covered;                   // tuples [0, covered) of the vector are in it
};

struct Kova_Relation {
    Kova_TupleHeading *heading;
    Kova_Tuple **start;
    Kova_Tuple **finish;
    Kova_Tuple **endStorage;
    Kova_RelationIndex index;
};

Kova_Relation *Kova_RelationNew(Kova_TupleHeading *heading);
void Kova_RelationDelete(Kova_Relation *r);
int Kova_RelationDegree(const Kova_Relation *r);
int Kova_RelationCardinality(const Kova_Relation *r);
Kova_RelationIter Kova_RelationBegin(const Kova_Relation *r);
Kova_RelationIter Kova_RelationEnd(const Kova_Relation *r);
void Kova_RelationReserve(Kova_Relation *r, int count);
// Room for one more tuple in the vector, grown by half when full.
void Kova_RelationReserveOne(Kova_Relation *r);
// 1 when inserted, 0 when an equal tuple is already stored. With an order
// map (relation heading -> tuple heading) a reordered copy is stored.
int Kova_RelationPushBack(Kova_Relation *r, Kova_Tuple *t, const Kova_IntVector *orderMap);
// The order map for storing `t` in `r`: null when `t` is over r's heading
// object; otherwise a map (identity when the order is the same), so the
// stored tuple is a copy over r's heading. The caller deletes it.
Kova_IntVector *Kova_RelationStoreMap(const Kova_Relation *r, const Kova_Tuple *t);
// Kova_RelationPushBack of `t` stored over r's heading: 0 when an equal
// tuple is there already.
int Kova_RelationAddTuple(Kova_Relation *r, Kova_Tuple *t);
// Appends a tuple over the relation's heading that the caller knows to
// differ from every stored one (a restriction or extension of a relation,
// a pairing of distinct tuples), leaving its entry in the index for later.
void Kova_RelationPushDistinct(Kova_Relation *r, Kova_Tuple *t);
Kova_Relation *Kova_RelationShallowCopy(const Kova_Relation *r);
Kova_Relation *Kova_RelationDup(const Kova_Relation *r);
int Kova_RelationUpdate(Kova_Relation *r, Kova_RelationIter pos, Kova_Tuple *t,
                        const Kova_IntVector *orderMap);
Kova_RelationIter Kova_RelationFind(const Kova_Relation *r, const Kova_Tuple *t,
                                    const Kova_IntVector *orderMap);
// Looks up `count` tuples at once: offsets[i] is the offset of the stored
// tuple equal to probes[i], or -1. Each probe's index slot, the stored tuple
// it names and both tuples' values are fetched some probes ahead, so that a
// pass over tuples scattered in memory waits on few of them.
void Kova_RelationFindAll(const Kova_Relation *r, Kova_Tuple *const *probes, int count,
                          int *offsets);
// For a caller about to look up a tuple of hash `hash` some steps on: stage
// 0 fetches its index slot, stage 1 (the slot arrived) the stored tuple the
// slot names when the hashes agree, stage 2 (that arrived) the stored
// tuple's values, stage 3 (those arrived) their text bytes. Only a hint:
// nothing is changed or returned.
void Kova_RelationPrefetchHash(const Kova_Relation *r, unsigned hash, int stage);
// Starts loading the index slot where `t` is (or would be) entered, for a
// caller about to store, change or remove it. `t` must have two holders at
// least, so that the hash computed here is kept.
void Kova_RelationPrefetch(const Kova_Relation *r, const Kova_Tuple *t);
// Stores the tuple before `pos` (the end included); later tuples move up
// one. 1 when inserted, 0 when an equal tuple is already stored.
int Kova_RelationInsertAt(Kova_Relation *r, Kova_RelationIter pos, Kova_Tuple *t,
                          const Kova_IntVector *orderMap);
// Holes, for a relvar's own relation only (no other code may see one):
// Punch drops the tuple at `pos` from the index and leaves a null in its
// place, so no later tuple moves; Fill stores a tuple into a hole (0 for a
// duplicate); Compact closes every hole, keeping the order.
void Kova_RelationPunch(Kova_Relation *r, Kova_RelationIter pos);
// For an owner that keeps its tuples distinct by other means (a relvar, by
// its identifiers): replaces the tuple or hole at `pos` with `t` (over the
// relation's heading, equal to no other stored tuple) or, when `t` is null,
// with a hole; PopBack drops the last tuple or hole. The index follows only
// where it covers the position, so a relation that nothing has looked a
// tuple up in is changed without hashing.
void Kova_RelationReplaceDistinct(Kova_Relation *r, Kova_RelationIter pos, Kova_Tuple *t);
void Kova_RelationPopBack(Kova_Relation *r);
int Kova_RelationFill(Kova_Relation *r, Kova_RelationIter pos, Kova_Tuple *t,
                      const Kova_IntVector *orderMap);
void Kova_RelationCompact(Kova_Relation *r);
Kova_RelationIter Kova_RelationErase(Kova_Relation *r, Kova_RelationIter first,
                                     Kova_RelationIter last);
int Kova_RelationCompare(const Kova_Relation *r1, const Kova_Relation *r2);
int Kova_RelationEqual(const Kova_Relation *r1, const Kova_Relation *r2);
int Kova_RelationNotEqual(const Kova_Relation *r1, const Kova_Relation *r2);
int Kova_RelationSubsetOf(const Kova_Relation *r1, const Kova_Relation *r2);
int Kova_RelationProperSubsetOf(const Kova_Relation *r1, const Kova_Relation *r2);
int Kova_RelationSupersetOf(const Kova_Relation *r1, const Kova_Relation *r2);
int Kova_RelationProperSupersetOf(const Kova_Relation *r1, const Kova_Relation *r2);
int Kova_RelationRenameAttribute(Kova_Relation *r, const char *oldName, const char *newName,
                                 Kova_ErrorInfo *errInfo);
// Tuple offsets in sorted order (heap sort; not stable). The attributes
// must be scalar: callers reject Tuple- and Relation-valued ones first.
Kova_IntVector *Kova_RelationSort(const Kova_Relation *r, const Kova_IntVector *attrs,
                                  int descending);
// TCL_OK, or TCL_ERROR with DUPLICATE_TUPLE (or the conversion error) reported.
int Kova_RelationInsertTupleObj(Kova_Relation *r, Tcl_Interp *interp, Tcl_Obj *tupleObj,
                                Kova_ErrorInfo *errInfo);
int Kova_RelationUpdateTupleObj(Kova_Relation *r, Kova_RelationIter pos, Tcl_Interp *interp,
                                Tcl_Obj *tupleObj, Kova_ErrorInfo *errInfo);

// Text. The relation value text is "{{tuple value} ...}"; the full text is
// "{heading} {{tuple value} ...}".
int Kova_RelationScanValue(const Kova_Relation *r, Kova_AttributeValueScanFlags *valueFlags);
int Kova_RelationConvertValue(const Kova_Relation *r, char *dst,
                              const Kova_AttributeValueScanFlags *valueFlags);
int Kova_RelationScan(const Kova_Relation *r, Kova_AttributeTypeScanFlags *typeFlags,
                      Kova_AttributeValueScanFlags *valueFlags);
int Kova_RelationConvert(const Kova_Relation *r, char *dst,
                         const Kova_AttributeTypeScanFlags *typeFlags,
                         const Kova_AttributeValueScanFlags *valueFlags);
char *Kova_RelationStringOf(const Kova_Relation *r);      // ckfree the result
char *Kova_RelationValueStringOf(const Kova_Relation *r); // ckfree the result

// Relation values, through the Relation row of the type table: the
// relation a value holds (converted first; null, with the message in
// `interp` when given, if it does not convert), a new value owning `r`, and
// whether a value holds a relation already.
inline Kova_Relation *Kova_RelationOfValue(Tcl_Interp *interp, Tcl_Obj *value)
{
    return static_cast<Kova_Relation *>(
        Kova_AttributeCompound(Relation_Type)->recordOf(interp, value));
}
inline Tcl_Obj *Kova_RelationNewValue(Kova_Relation *r)
{
    return Kova_AttributeCompound(Relation_Type)->newObj(r);
}
inline bool Kova_RelationIsValue(Tcl_Obj *value)
{
    return value->typePtr == Kova_AttributeCompound(Relation_Type)->objType;
}

#endif
