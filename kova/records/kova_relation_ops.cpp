// Set operations, product, projection and extraction.
#include "kova_relation_ops.h"

#include <climits>
#include <cstring>

#include "kova_raii.h"
#include "kova_relation_ops_index.h"
#include "kova_utils.h"

namespace
{

// Records DUPLICATE_TUPLE with the tuple's full text.
void recordDuplicate(Kova_ErrorInfo *errInfo, const Kova_Tuple *t)
{
    char *text = Kova_TupleStringOf(t);
    Kova_ErrorInfoSetError(errInfo, KOVA_ERR_DUPLICATE_TUPLE, text);
    ckfree(text);
}

// Intersection (keep == 1) or difference (keep == 0): the tuples of r1, in
// order, that r2 holds or does not hold, found through r2's own index.
Kova_Relation *filterByMembership(Kova_Relation *r1, Kova_Relation *r2, int keep,
                                  Kova_ErrorInfo *errInfo)
{
    if (!Kova_HeadingMatch(r1->heading, r2->heading, errInfo)) {
        return nullptr;
    }
    Kova_Relation *result = Kova_RelationNew(r1->heading);
    int card1 = Kova_RelationCardinality(r1), card2 = Kova_RelationCardinality(r2);
    Kova_RelationReserve(result, keep && card2 < card1 ? card2 : card1);
    Kova_OpsVector<int> found(static_cast<size_t>(card1));
    Kova_RelationFindAll(r2, Kova_RelationBegin(r1), card1, found.data());
    for (int i = 0; i < card1; ++i) {
        if ((found[i] >= 0) == bool(keep)) {
            Kova_RelationPushDistinct(result, Kova_RelationBegin(r1)[i]);
        }
    }
    return result;
}

} // namespace

Kova_Relation *Kova_RelationUnion(Kova_Relation *r1, Kova_Relation *r2, int disjoint,
                                  Kova_ErrorInfo *errInfo)
{
    if (!Kova_HeadingMatch(r1->heading, r2->heading, errInfo)) {
        return nullptr;
    }
    // r1's tuples with its index as they are, then those of r2 that r1 does
    // not hold: distinct from r1's and from each other, so they are appended
    // without a lookup in the result.
    int card2 = Kova_RelationCardinality(r2);
    Kova_OpsVector<int> found(static_cast<size_t>(card2));
    Kova_RelationFindAll(r1, Kova_RelationBegin(r2), card2, found.data());
    Kova_IntVectorPtr orderMap(Kova_TupleHeadingNewOrderMap(r1->heading, r2->heading));
    Kova_RelationPtr result(Kova_RelationShallowCopy(r1));
    Kova_RelationReserve(result.get(), Kova_RelationCardinality(r1) + card2);
    for (int i = 0; i < card2; ++i) {
        Kova_Tuple *t = Kova_RelationBegin(r2)[i];
        if (found[i] >= 0) {
            if (disjoint) {
                recordDuplicate(errInfo, t);
                return nullptr;
            }
            continue;
        }
        Kova_RelationPushDistinct(
            result.get(), orderMap ? Kova_TupleDupOrdered(t, r1->heading, orderMap.get()) : t);
    }
    return result.release();
}

Kova_Relation *Kova_RelationIntersect(Kova_Relation *r1, Kova_Relation *r2, Kova_ErrorInfo *errInfo)
{
    return filterByMembership(r1, r2, 1, errInfo);
}

Kova_Relation *Kova_RelationMinus(Kova_Relation *r1, Kova_Relation *r2, Kova_ErrorInfo *errInfo)
{
    return filterByMembership(r1, r2, 0, errInfo);
}

Kova_Relation *Kova_RelationTimes(Kova_Relation *r1, Kova_Relation *r2)
{
    Kova_TupleHeading *heading = Kova_TupleHeadingUnion(r1->heading, r2->heading);
    if (heading == nullptr) {
        return nullptr;
    }
    Kova_Relation *result = Kova_RelationNew(heading);
    long long size = (long long)Kova_RelationCardinality(r1) * Kova_RelationCardinality(r2);
    if (size <= INT_MAX) {
        Kova_RelationReserve(result, (int)size);
    }
    int degree1 = Kova_RelationDegree(r1);
    for (Kova_RelationIter i = Kova_RelationBegin(r1); i != Kova_RelationEnd(r1); ++i) {
        for (Kova_RelationIter j = Kova_RelationBegin(r2); j != Kova_RelationEnd(r2); ++j) {
            Kova_Tuple *t = Kova_TupleNew(heading);
            Kova_TupleCopyValues(Kova_TupleBegin(*i), Kova_TupleEnd(*i), t->values);
            Kova_TupleCopyValues(Kova_TupleBegin(*j), Kova_TupleEnd(*j), t->values + degree1);
            Kova_RelationPushDistinct(result, t);
        }
    }
    return result;
}

Kova_Relation *Kova_RelationProject(Kova_Relation *r, const Kova_IntVector *attrs)
{
    Kova_TupleHeading *heading = Kova_TupleHeadingSubset(r->heading, attrs);
    Kova_Relation *result = Kova_RelationNew(heading);
    // Duplicates are found on the argument's own values, so a projection
    // is only built for the first tuple of each distinct key, and it takes
    // the key's hash (the same sum over the same values).
    int card = Kova_RelationCardinality(r);
    Kova_TupleKeyIndex seen(attrs, card);
    Kova_RelationIter begin = Kova_RelationBegin(r);
    seen.addAll(begin, card, [&](int i, int key, bool isNew) {
        if (isNew) {
            Kova_Tuple *t = Kova_TupleSubset(begin[i], heading, attrs);
            Kova_TupleSetKnownHash(t, seen.keyHash(key));
            // The key index compares as the tuples' types do: keys are distinct.
            Kova_RelationPushDistinct(result, t);
        }
    });
    return result;
}

Kova_Relation *Kova_RelationExtract(Kova_Relation *r, const Kova_IntVector *tuples)
{
    Kova_Relation *result = Kova_RelationNew(r->heading);
    int count = tuples->size();
    Kova_RelationReserve(result, count);
    Kova_RelationIter begin = Kova_RelationBegin(r);
    for (int i = 0; i < count; ++i) {
        int offset = tuples->fetch(i);
        KOVA_ASSERT(offset >= 0 && offset < Kova_RelationCardinality(r));
        Kova_RelationPushBack(result, begin[offset], nullptr);
    }
    return result;
}
