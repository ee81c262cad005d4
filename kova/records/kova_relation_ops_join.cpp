// The join family (join, compose, semijoin, semiminus) and division.
#include "kova_relation_ops.h"

#include "kova_raii.h"
#include "kova_relation_ops_index.h"
#include "kova_utils.h"

namespace
{

// Copies the values of `src` named in `map` (offset in the result, or -1 to
// skip) into the slots of `dst`, each gaining a reference.
void copyMappedValues(const Kova_Tuple *src, const Kova_IntVector *map, Kova_Tuple *dst)
{
    int degree = Kova_TupleDegree(src);
    for (int k = 0; k < degree; ++k) {
        int to = map->fetch(k);
        if (to >= 0) {
            Tcl_Obj *value = src->values[k];
            Tcl_IncrRefCount(value);
            if (dst->values[to] != nullptr) {
                Tcl_DecrRefCount(dst->values[to]);
            }
            dst->values[to] = value;
        }
    }
}

// Puts a value into a slot of the division's scratch probe (held by it alone).
void setProbeValue(Kova_Tuple *probe, int slot, Tcl_Obj *value)
{
    Tcl_IncrRefCount(value);
    if (probe->values[slot] != nullptr) {
        Tcl_DecrRefCount(probe->values[slot]);
    }
    probe->values[slot] = value;
}

} // namespace

void Kova_RelationFindJoinTuples(Kova_Relation *r1, Kova_Relation *r2, Kova_JoinMap *map,
                                 Kova_OpsVector<unsigned> *keyHashes2)
{
    Kova_IntVectorPtr attrs1(Kova_JoinMapGetAttr(map, 0));
    Kova_IntVectorPtr attrs2(Kova_JoinMapGetAttr(map, 1));

    // One hash build over relation2: each key collects its tuple offsets in order.
    Kova_RelationIter begin2 = Kova_RelationBegin(r2);
    int card2 = Kova_RelationCardinality(r2);
    Kova_TupleKeyIndex index(attrs2.get(), card2);
    index.addAll(begin2, card2, [&](int, int key, bool) {
        if (keyHashes2 != nullptr) {
            keyHashes2->push_back(index.keyHash(key));
        }
    });

    // One probe per tuple of relation1, in order; values are compared with
    // relation1's attribute types.
    Kova_RelationIter begin1 = Kova_RelationBegin(r1);
    int card1 = Kova_RelationCardinality(r1);
    Kova_JoinMapTupleReserve(map, Kova_JoinMapTupleSize(map) + card1); // one match each, commonly
    for (int i = 0; i < card1; ++i) {
        index.prefetch(begin1, i, card1, attrs1.get());
        int key = index.find(begin1[i], attrs1.get());
        if (key < 0) {
            continue;
        }
        for (int j = index.first(key); j >= 0; j = index.next(j)) {
            Kova_JoinMapAddTupleMapping(map, i, j);
        }
    }
}

Kova_Relation *Kova_RelationJoin(Kova_Relation *r1, Kova_Relation *r2, Kova_JoinMap *map,
                                 Kova_ErrorInfo *errInfo)
{
    Kova_IntVector *attrMap = nullptr;
    Kova_TupleHeading *heading =
        Kova_TupleHeadingJoin(r1->heading, r2->heading, map, &attrMap, errInfo);
    if (heading == nullptr) {
        return nullptr;
    }
    Kova_IntVectorPtr attrMapGuard(attrMap);
    Kova_OpsVector<unsigned> keyHashes2;
    keyHashes2.reserve((size_t)Kova_RelationCardinality(r2));
    Kova_RelationFindJoinTuples(r1, r2, map, &keyHashes2);

    Kova_Relation *result = Kova_RelationNew(heading);
    Kova_RelationReserve(result, Kova_JoinMapTupleSize(map));
    Kova_RelationIter begin1 = Kova_RelationBegin(r1);
    Kova_RelationIter begin2 = Kova_RelationBegin(r2);
    Kova_JoinMapIter pairs = Kova_JoinMapTupleBegin(map);
    int pairCount = Kova_JoinMapTupleSize(map);
    auto left = [&](int n) { return begin1[pairs[n].m[0]]; };
    auto right = [&](int n) { return begin2[pairs[n].m[1]]; };
    for (int n = 0; n < pairCount; ++n) {
        // Both tuples' values gain a reference: fetch them ahead.
        Kova_PrefetchWalk(left, n, pairCount);
        Kova_PrefetchWalk(right, n, pairCount);
        Kova_JoinMapIter p = pairs + n;
        Kova_Tuple *t1 = begin1[p->m[0]];
        Kova_Tuple *t2 = begin2[p->m[1]];
        Kova_Tuple *t = Kova_TupleNew(heading);
        Kova_TupleCopyValues(Kova_TupleBegin(t1), Kova_TupleEnd(t1), t->values);
        copyMappedValues(t2, attrMap, t);
        // The tuple hash is a sum over attributes, and the paired attributes
        // have equal types: the result's hash is relation1's tuple's plus
        // relation2's without its join values (both tuples keep theirs).
        Kova_TupleSetKnownHash(t, Kova_TupleHash(t1) + Kova_TupleHash(t2) - keyHashes2[p->m[1]]);
        // Each result holds all of a tuple of r1 and all of a tuple of r2,
        // so distinct pairs give distinct results.
        Kova_RelationPushDistinct(result, t);
    }
    return result;
}

Kova_Relation *Kova_RelationCompose(Kova_Relation *r1, Kova_Relation *r2, Kova_JoinMap *map,
                                    Kova_ErrorInfo *errInfo)
{
    Kova_IntVector *map1 = nullptr;
    Kova_IntVector *map2 = nullptr;
    Kova_TupleHeading *heading =
        Kova_TupleHeadingCompose(r1->heading, r2->heading, map, &map1, &map2, errInfo);
    if (heading == nullptr) {
        return nullptr;
    }
    Kova_IntVectorPtr map1Guard(map1);
    Kova_IntVectorPtr map2Guard(map2);
    Kova_RelationFindJoinTuples(r1, r2, map);

    Kova_Relation *result = Kova_RelationNew(heading);
    Kova_RelationIter begin1 = Kova_RelationBegin(r1);
    Kova_RelationIter begin2 = Kova_RelationBegin(r2);
    for (Kova_JoinMapIter p = Kova_JoinMapTupleBegin(map); p != Kova_JoinMapTupleEnd(map); ++p) {
        Kova_Tuple *t = Kova_TupleNew(heading);
        copyMappedValues(begin1[p->m[0]], map1, t);
        copyMappedValues(begin2[p->m[1]], map2, t);
        Kova_RelationOpsPushNew(result, t);
    }
    return result;
}

Kova_Relation *Kova_RelationSemiJoin(Kova_Relation *r1, Kova_Relation *r2, Kova_JoinMap *map)
{
    // The result lists each matched tuple of relation2 once, ordered by the
    // first tuple of relation1 that matches it, then in relation2's order.
    // Relation1's keys are numbered in order of first appearance, so that
    // is the order of the key numbers: relation1 is indexed (the filter,
    // whose index is no larger than its key count) and relation2 is read
    // once in order, its matches then placed by key number.
    Kova_IntVectorPtr attrs1(Kova_JoinMapGetAttr(map, 0));
    Kova_IntVectorPtr attrs2(Kova_JoinMapGetAttr(map, 1));
    Kova_RelationIter begin1 = Kova_RelationBegin(r1);
    int card1 = Kova_RelationCardinality(r1);
    Kova_TupleKeyIndex index(attrs1.get(), card1);
    index.addAll(begin1, card1);
    Kova_RelationIter begin2 = Kova_RelationBegin(r2);
    int card2 = Kova_RelationCardinality(r2);
    Kova_OpsVector<int> keyOf(size_t(card2), -1);
    Kova_OpsVector<int> start(size_t(index.keyCount()) + 1, 0);
    for (int j = 0; j < card2; ++j) {
        index.prefetch(begin2, j, card2, attrs2.get());
        int key = index.find(begin2[j], attrs2.get());
        keyOf[j] = key;
        if (key >= 0) {
            ++start[size_t(key) + 1];
        }
    }
    for (size_t k = 1; k < start.size(); ++k) {
        start[k] += start[k - 1];
    }
    Kova_OpsVector<int> placed(size_t(start.back()));
    for (int j = 0; j < card2; ++j) {
        if (keyOf[j] >= 0) {
            placed[size_t(start[size_t(keyOf[j])]++)] = j;
        }
    }
    Kova_Relation *result = Kova_RelationNew(r2->heading);
    Kova_RelationReserve(result, int(placed.size()));
    for (int j : placed) {
        Kova_RelationPushDistinct(result, begin2[j]);
    }
    return result;
}

Kova_Relation *Kova_RelationSemiMinus(Kova_Relation *r1, Kova_Relation *r2, Kova_JoinMap *map)
{
    Kova_RelationFindJoinTuples(r1, r2, map);
    int card2 = Kova_RelationCardinality(r2);
    Kova_IntVectorPtr unmatched(Kova_JoinMapTupleMap(map, 1, card2));
    Kova_Relation *result = Kova_RelationNew(r2->heading);
    Kova_RelationIter begin2 = Kova_RelationBegin(r2);
    for (int j = 0; j < card2; ++j) {
        if (unmatched->fetch(j)) {
            Kova_RelationPushDistinct(result, begin2[j]);
        }
    }
    return result;
}

Kova_Relation *Kova_RelationDivide(Kova_Relation *dividend, Kova_Relation *divisor,
                                   Kova_Relation *mediator, Kova_ErrorInfo *errInfo)
{
    static const char where[] = "while computing quotient";
    Kova_TupleHeading *h1 = dividend->heading;
    Kova_TupleHeading *h2 = divisor->heading;
    Kova_TupleHeading *hm = mediator->heading;
    if (Kova_TupleHeadingCommonAttributes(h1, h2, nullptr) != 0) {
        Kova_ErrorInfoSetError(errInfo, KOVA_ERR_NOT_DISJOINT, where);
        return nullptr;
    }
    int degree1 = Kova_TupleHeadingSize(h1);
    int degree2 = Kova_TupleHeadingSize(h2);
    if (Kova_TupleHeadingCommonAttributes(h1, hm, nullptr) != degree1 ||
        Kova_TupleHeadingCommonAttributes(h2, hm, nullptr) != degree2 ||
        Kova_TupleHeadingSize(hm) != degree1 + degree2) {
        Kova_ErrorInfoSetError(errInfo, KOVA_ERR_NOT_UNION, where);
        return nullptr;
    }
    // A name in both, even under different types, is refused too.
    Kova_TupleHeading *combined = Kova_TupleHeadingUnion(h1, h2);
    if (combined == nullptr) {
        Kova_ErrorInfoSetError(errInfo, KOVA_ERR_NOT_DISJOINT, where);
        return nullptr;
    }
    Kova_TupleHeadingDelete(combined);

    // One scratch tuple over the mediator's own heading serves every probe,
    // so that it compares with the mediator's tuples position by position.
    // Each argument's values go to the positions of their names; the probe's
    // hash is the sum of the two tuples' (each keeps its own).
    Kova_OpsVector<int> at1((size_t)degree1), at2((size_t)degree2);
    for (int k = 0; k < degree1; ++k) {
        at1[k] = Kova_TupleHeadingIndexOf(hm, Kova_TupleHeadingFetch(h1, k)->name);
    }
    for (int k = 0; k < degree2; ++k) {
        at2[k] = Kova_TupleHeadingIndexOf(hm, Kova_TupleHeadingFetch(h2, k)->name);
    }
    Kova_Tuple *probe = Kova_TupleNew(hm);
    Kova_Relation *result = Kova_RelationNew(h1);
    Kova_RelationIter mediatorEnd = Kova_RelationEnd(mediator);
    // What each dividend tuple's lookups read is fetched some dividend
    // tuples ahead: its record 16 on, its values 12 on and their texts 6 on;
    // the mediator's slots 10 on, the stored tuples they name 7 on, their
    // values 4 on and texts 2 on (hints only, so the first ones may go to an
    // index not yet complete).
    Kova_Tuple **dividends = Kova_RelationBegin(dividend);
    int count = Kova_RelationCardinality(dividend);
    auto fetchAhead = [&](int at, int stage) {
        if (at < count) {
            unsigned hash1 = Kova_TupleHash(dividends[at]);
            for (Kova_RelationIter j = Kova_RelationBegin(divisor); j != Kova_RelationEnd(divisor);
                 ++j) {
                Kova_RelationPrefetchHash(mediator, hash1 + Kova_TupleHash(*j), stage);
            }
        }
    };
    for (Kova_RelationIter i = Kova_RelationBegin(dividend); i != Kova_RelationEnd(dividend); ++i) {
        int n = int(i - dividends);
        if (n + 16 < count) {
            Kova_Prefetch(dividends[n + 16]);
        }
        if (n + 12 < count) {
            Kova_TuplePrefetchValues(dividends[n + 12]);
        }
        if (n + 6 < count) {
            Kova_TuplePrefetchTexts(dividends[n + 6]);
        }
        fetchAhead(n + 10, 0);
        fetchAhead(n + 7, 1);
        fetchAhead(n + 4, 2);
        fetchAhead(n + 2, 3);
        for (int k = 0; k < degree1; ++k) {
            setProbeValue(probe, at1[k], (*i)->values[k]);
        }
        unsigned hash1 = Kova_TupleHash(*i);
        bool all = true;
        for (Kova_RelationIter j = Kova_RelationBegin(divisor);
             all && j != Kova_RelationEnd(divisor); ++j) {
            for (int k = 0; k < degree2; ++k) {
                setProbeValue(probe, at2[k], (*j)->values[k]);
            }
            probe->hashCache = hash1 + Kova_TupleHash(*j);
            probe->hashCached = 1;
            all = Kova_RelationFind(mediator, probe, nullptr) != mediatorEnd;
        }
        if (all) {
            Kova_RelationPushDistinct(result, *i);
        }
    }
    Kova_TupleDelete(probe);
    return result;
}
