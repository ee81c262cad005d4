// Relational operators: set operations, product, projection, the join family
// and division, and the restructuring operators (group, ungroup, unwrap, tag,
// transitive closure). Each builds a new relation and leaves its arguments
// unchanged; results share the argument tuples' values and, where the
// heading is unchanged, the argument's heading.
#ifndef KOVA_RELATION_OPS_H
#define KOVA_RELATION_OPS_H

#include <tcl.h>
#include "kova_joinmap.h"
#include "kova_relation.h"
#include "kova_relation_ops_index.h"

// Set operations: equal headings required (HEADING_NOT_EQUAL otherwise);
// the result uses relation1's heading. Null on error, with the error recorded.
Kova_Relation *Kova_RelationUnion(Kova_Relation *r1, Kova_Relation *r2, int disjoint,
                                  Kova_ErrorInfo *errInfo);
Kova_Relation *Kova_RelationIntersect(Kova_Relation *r1, Kova_Relation *r2,
                                      Kova_ErrorInfo *errInfo);
Kova_Relation *Kova_RelationMinus(Kova_Relation *r1, Kova_Relation *r2, Kova_ErrorInfo *errInfo);

// Cartesian product; null when the headings share an attribute name.
Kova_Relation *Kova_RelationTimes(Kova_Relation *r1, Kova_Relation *r2);
// Projection on the listed attribute offsets, in the order listed.
Kova_Relation *Kova_RelationProject(Kova_Relation *r, const Kova_IntVector *attrs);
// The tuples at the listed tuple offsets, in that order, over the same heading.
Kova_Relation *Kova_RelationExtract(Kova_Relation *r, const Kova_IntVector *tuples);

// Join family. The join map's attribute mapping pairs relation1's offsets
// (side 0) with relation2's (side 1); FindJoinTuples fills its tuple mapping
// with one hash build over relation2 and one probe per tuple of relation1.
// With `keyHashes2`, it also gives each tuple of relation2 the hash of its
// join values (Kova_TupleHashAttr over relation2's join attributes).
void Kova_RelationFindJoinTuples(Kova_Relation *r1, Kova_Relation *r2, Kova_JoinMap *map,
                                 Kova_OpsVector<unsigned> *keyHashes2 = nullptr);
Kova_Relation *Kova_RelationJoin(Kova_Relation *r1, Kova_Relation *r2, Kova_JoinMap *map,
                                 Kova_ErrorInfo *errInfo);
Kova_Relation *Kova_RelationCompose(Kova_Relation *r1, Kova_Relation *r2, Kova_JoinMap *map,
                                    Kova_ErrorInfo *errInfo);
// Tuples of relation2 that match some (SemiJoin) or no (SemiMinus) tuple of relation1.
Kova_Relation *Kova_RelationSemiJoin(Kova_Relation *r1, Kova_Relation *r2, Kova_JoinMap *map);
Kova_Relation *Kova_RelationSemiMinus(Kova_Relation *r1, Kova_Relation *r2, Kova_JoinMap *map);
Kova_Relation *Kova_RelationDivide(Kova_Relation *dividend, Kova_Relation *divisor,
                                   Kova_Relation *mediator, Kova_ErrorInfo *errInfo);

// Restructuring.
Kova_Relation *Kova_RelationGroup(Kova_Relation *r, const char *newAttrName,
                                  const Kova_IntVector *grpAttrs);
Kova_Relation *Kova_RelationUngroup(Kova_Relation *r, const char *attrName,
                                    Kova_ErrorInfo *errInfo);
Kova_Relation *Kova_RelationUnwrap(Kova_Relation *r, const char *attrName, Kova_ErrorInfo *errInfo);
Kova_Relation *Kova_RelationTag(Kova_Relation *r, const char *attrName, const Kova_IntVector *order,
                                Kova_ErrorInfo *errInfo);
Kova_Relation *Kova_RelationTagWithin(Kova_Relation *r, const char *attrName,
                                      const Kova_IntVector *order, const Kova_IntVector *within,
                                      Kova_ErrorInfo *errInfo);
// Transitive closure of a relation of degree 2 whose attributes share a type.
Kova_Relation *Kova_RelationTclose(Kova_Relation *r);

// Inserts a tuple made for the result; a duplicate is freed again.
// 1 when inserted, 0 when it was a duplicate.
static inline int Kova_RelationOpsPushNew(Kova_Relation *r, Kova_Tuple *t)
{
    if (Kova_RelationPushBack(r, t, nullptr)) {
        return 1;
    }
    Kova_TupleDelete(t);
    return 0;
}

#endif
