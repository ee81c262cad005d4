// Restructuring operators: group, ungroup, unwrap, tag (plain and within
// groups) and transitive closure.
#include "kova_relation_ops.h"

#include <cstring>

#include "kova_raii.h"
#include "kova_relation_ops_index.h"
#include "kova_utils.h"

namespace
{

// Takes the new reference before dropping the slot's old one, so storing the value a slot already
// holds never frees it in between.
void storeValue(Kova_Tuple *t, int slot, Tcl_Obj *value)
{
    Tcl_IncrRefCount(value);
    if (t->values[slot] != nullptr) {
        Tcl_DecrRefCount(t->values[slot]);
    }
    t->values[slot] = value;
}

// Shared shape of ungroup and unwrap: the attribute named must be of the
// compound kind given; the result lists the other attributes, then the
// nested heading's. `expand` appends the result tuples of one argument tuple.
template <typename Expand>
Kova_Relation *flattenAttribute(Kova_Relation *r, const char *attrName, Kova_AttrDataType kind,
                                Kova_ErrorInfo *errInfo, Expand expand)
{
    // An unknown name is reported with the name itself; a name of the wrong kind gets the relation
    // or tuple error, whichever matches the `kind` asked for.
    int offset = Kova_TupleHeadingIndexOf(r->heading, attrName);
    if (offset < 0) {
        Kova_ErrorInfoSetError(errInfo, KOVA_ERR_UNKNOWN_ATTR, attrName);
        return nullptr;
    }
    Kova_Attribute *attr = Kova_TupleHeadingFetch(r->heading, offset);
    if (attr->attrType != kind) {
        Kova_ErrorInfoSetError(
            errInfo, kind == Relation_Type ? KOVA_ERR_NOT_A_RELATION : KOVA_ERR_NOT_A_TUPLE,
            attrName);
        return nullptr;
    }
    int degree = Kova_RelationDegree(r);
    Kova_TupleHeading *nested = attr->heading;
    // The heading holds the other attributes in their order, then the nested ones: with degree 3,
    // offset 1 and a nested heading of 2, it is old 0, old 2, nested 0, nested 1.
    Kova_TupleHeading *heading = Kova_TupleHeadingNew(degree - 1 + Kova_TupleHeadingSize(nested));
    for (int k = 0; k < degree; ++k) {
        if (k != offset) {
            Kova_TupleHeadingPushBack(heading,
                                      Kova_AttributeDup(Kova_TupleHeadingFetch(r->heading, k)));
        }
    }
    // A false return is reported as a duplicate attribute, a nested name clashing with an outer
    // one; the heading is not yet owned by any relation, so it is deleted here.
    if (!Kova_TupleHeadingAppend(nested, Kova_TupleHeadingBegin(nested),
                                 Kova_TupleHeadingEnd(nested), heading)) {
        Kova_TupleHeadingDelete(heading);
        Kova_ErrorInfoSetError(errInfo, KOVA_ERR_DUPLICATE_ATTR,
                               kind == Relation_Type ? "while ungrouping relation"
                                                     : "while unwrapping tuple");
        return nullptr;
    }
    Kova_Relation *result = Kova_RelationNew(heading);
    // The first argument tuple whose value `expand` cannot flatten drops the partial result and
    // reports a format error naming that value.
    for (Kova_RelationIter i = Kova_RelationBegin(r); i != Kova_RelationEnd(r); ++i) {
        if (!expand(result, *i, offset, nested)) {
            Kova_ErrorInfoSetErrorObj(errInfo, KOVA_ERR_FORMAT_ERR, (*i)->values[offset]);
            Kova_RelationDelete(result);
            return nullptr;
        }
    }
    return result;
}

// A result tuple of the other values of `outer` followed by the values of
// `inner` (whose heading equals `nested`, perhaps in another order).
Kova_Tuple *flattenedTuple(Kova_TupleHeading *heading, const Kova_Tuple *outer, int offset,
                           const Kova_Tuple *inner, const Kova_IntVector *orderMap)
{
    // `slot` runs on from the outer values into the inner ones; result position k of the nested
    // part reads inner's value at orderMap[k], or at k when there is no map.
    Kova_Tuple *t = Kova_TupleNew(heading);
    int degree = Kova_TupleDegree(outer);
    int slot = 0;
    for (int k = 0; k < degree; ++k) {
        if (k != offset) {
            storeValue(t, slot++, outer->values[k]);
        }
    }
    int innerDegree = Kova_TupleDegree(inner);
    for (int k = 0; k < innerDegree; ++k) {
        storeValue(t, slot++, inner->values[orderMap ? orderMap->fetch(k) : k]);
    }
    return t;
}

} // namespace

Kova_Relation *Kova_RelationGroup(Kova_Relation *r, const char *newAttrName,
                                  const Kova_IntVector *grpAttrs)
{
    // `others` are the non-grouped offsets. They come from the complement of a copy of grpAttrs,
    // which is deleted once it has given that result.
    int degree = Kova_RelationDegree(r);
    Kova_IntVector *named = grpAttrs->dup();
    Kova_IntVectorPtr others(named->setComplement(degree));
    delete named;

    Kova_TupleHeading *inner = Kova_TupleHeadingSubset(r->heading, grpAttrs);
    Kova_TupleHeading *heading = Kova_TupleHeadingNew(others->size() + 1);
    for (Kova_IntVectorIter k = others->begin(); k != others->end(); ++k) {
        Kova_TupleHeadingPushBack(heading,
                                  Kova_AttributeDup(Kova_TupleHeadingFetch(r->heading, *k)));
    }
    // The push returns the end iterator when the name is already in the heading (as
    // Kova_RelationTagWithin checks), so callers must pass a name not among the kept attributes.
    Kova_TupleHeadingIter added =
        Kova_TupleHeadingPushBack(heading, Kova_AttributeNewRelationType(newAttrName, inner));
    KOVA_ASSERT(added != Kova_TupleHeadingEnd(heading));
    int newSlot = others->size();

    // Index the tuples by their non-grouped values; each key collects its
    // offsets in order, and the groups come out in order of first appearance.
    Kova_RelationIter begin = Kova_RelationBegin(r);
    int card = Kova_RelationCardinality(r);
    // Each argument tuple falls under exactly one key, so the members over all keys number `card`.
    Kova_TupleKeyIndex index(others.get(), card);
    index.addAll(begin, card);

    // The members key by key, as the groups take them, so that each next
    // member can be fetched ahead.
    Kova_OpsVector<int> members;
    // Lists the members key by key, in the order the groups below read them: keys 0 = {0, 2} and 1
    // = {1} give [0, 2, 1], so `walked` indexes this list directly.
    members.reserve((size_t)card);
    for (int key = 0; key < index.keyCount(); ++key) {
        for (int m = index.first(key); m >= 0; m = index.next(m)) {
            members.push_back(m);
        }
    }
    auto memberAt = [&](int j) { return begin[members[j]]; };

    Kova_Relation *result = Kova_RelationNew(heading);
    Kova_RelationReserve(result, index.keyCount());
    int walked = 0;
    for (int key = 0; key < index.keyCount(); ++key) {
        // The key tuple is the key's first member; its non-grouped values fill the first newSlot
        // slots.
        Kova_Tuple *keyTuple = index.keyTuple(key);
        Kova_Tuple *t = Kova_TupleNew(heading);
        for (int k = 0; k < newSlot; ++k) {
            storeValue(t, k, keyTuple->values[others->fetch(k)]);
        }
        Kova_Relation *group = Kova_RelationNew(inner);
        Kova_RelationReserve(group, index.memberCount(key));
        // The members share the key and are distinct, so their grouped
        // values are; and the keys are distinct.
        for (int n = index.memberCount(key); n > 0; --n, ++walked) {
            // `walked` keeps counting across groups, so the member fetched ahead may belong to a
            // later group.
            Kova_PrefetchWalk(memberAt, walked, card);
            Kova_RelationPushDistinct(group, Kova_TupleSubset(memberAt(walked), inner, grpAttrs));
        }
        // The finished group becomes the value of the new relation-valued attribute at newSlot.
        storeValue(t, newSlot, Kova_RelationNewValue(group));
        Kova_RelationPushDistinct(result, t);
    }
    return result;
}

Kova_Relation *Kova_RelationUngroup(Kova_Relation *r, const char *attrName, Kova_ErrorInfo *errInfo)
{
    return flattenAttribute(
        r, attrName, Relation_Type, errInfo,
        [](Kova_Relation *result, Kova_Tuple *outer, int offset, Kova_TupleHeading *nested) {
            // A value that cannot be read as a relation, or whose heading differs from the
            // attribute's, makes `expand` fail, and flattenAttribute reports it.
            Tcl_Obj *value = outer->values[offset];
            Kova_Relation *inner = Kova_RelationOfValue(nullptr, value);
            if (inner == nullptr) {
                return false;
            }
            if (!Kova_TupleHeadingEqual(nested, inner->heading)) {
                return false;
            }
            Kova_IntVectorPtr orderMap(Kova_TupleHeadingNewOrderMap(nested, inner->heading));
            for (Kova_RelationIter j = Kova_RelationBegin(inner); j != Kova_RelationEnd(inner);
                 ++j) {
                // Each tuple of the nested relation gives one result tuple; an empty nested
                // relation gives none, so its outer tuple has no trace in the result.
                Kova_RelationOpsPushNew(
                    result, flattenedTuple(result->heading, outer, offset, *j, orderMap.get()));
            }
            return true;
        });
}

Kova_Relation *Kova_RelationUnwrap(Kova_Relation *r, const char *attrName, Kova_ErrorInfo *errInfo)
{
    return flattenAttribute(
        r, attrName, Tuple_Type, errInfo,
        [](Kova_Relation *res, Kova_Tuple *outer, int at, Kova_TupleHeading *nested) {
            Tcl_Obj *value = outer->values[at];
            // A tuple value gives exactly one result tuple; a value not readable as a tuple, or
            // with another heading, fails.
            Kova_Tuple *inner = Kova_TupleOfValue(nullptr, value);
            if (inner == nullptr) {
                return false;
            }
            if (!Kova_TupleHeadingEqual(nested, inner->heading)) {
                return false;
            }
            Kova_IntVectorPtr orderMap(Kova_TupleHeadingNewOrderMap(nested, inner->heading));
            Kova_RelationOpsPushNew(res,
                                    flattenedTuple(res->heading, outer, at, inner, orderMap.get()));
            return true;
        });
}

Kova_Relation *Kova_RelationTag(Kova_Relation *r, const char *attrName, const Kova_IntVector *order,
                                Kova_ErrorInfo *errInfo)
{
    // The plain tag: with no "within" attributes every tuple numbers in one sequence.
    return Kova_RelationTagWithin(r, attrName, order, nullptr, errInfo);
}

// With `within` null every tuple belongs to one group: a plain tag.
Kova_Relation *Kova_RelationTagWithin(Kova_Relation *r, const char *attrName,
                                      const Kova_IntVector *order, const Kova_IntVector *within,
                                      Kova_ErrorInfo *errInfo)
{
    int degree = Kova_RelationDegree(r);
    // The tag goes at offset `degree`, after all the argument's attributes; a clash with an
    // existing name frees both the attribute and the heading before reporting.
    Kova_TupleHeading *heading = Kova_TupleHeadingExtend(r->heading, 1);
    Kova_Attribute *tagAttr = Kova_AttributeNewTclType(attrName, "int");
    KOVA_ASSERT(tagAttr != nullptr);
    if (Kova_TupleHeadingPushBack(heading, tagAttr) == Kova_TupleHeadingEnd(heading)) {
        Kova_AttributeDelete(tagAttr);
        Kova_TupleHeadingDelete(heading);
        Kova_ErrorInfoSetError(errInfo, KOVA_ERR_DUPLICATE_ATTR, attrName);
        return nullptr;
    }
    int card = Kova_RelationCardinality(r);
    // Each group's next number, by the key of its "within" attributes.
    Kova_TupleKeyIndex groups(within, within != nullptr ? card : 0);
    Kova_OpsVector<int> counters;
    Kova_Relation *result = Kova_RelationNew(heading);
    Kova_RelationReserve(result, card);
    Kova_RelationIter begin = Kova_RelationBegin(r);
    // Tuples are taken in the order `order` lists their offsets, so tag i goes to the tuple at
    // order[i].
    for (int i = 0; i < card; ++i) {
        Kova_Tuple *source = begin[order->fetch(i)];
        int number = i;
        if (within != nullptr) {
            bool isNew;
            // Keys are numbered in order of first appearance, so a new key's number equals
            // counters.size() and the push keeps counters indexed by key: keys A, B, A get 0, 0,
            // 1.
            int key = groups.add(source, i, &isNew);
            if (isNew) {
                counters.push_back(0);
            }
            number = counters[key]++;
        }
        Kova_Tuple *t = Kova_TupleExtend(source, heading);
        storeValue(t, degree, Tcl_NewIntObj(number));
        // Each result tuple extends a distinct argument tuple, so insertion cannot find a
        // duplicate.
        int inserted = Kova_RelationPushBack(result, t, nullptr);
        KOVA_ASSERT(inserted);
    }
    return result;
}

Kova_Relation *Kova_RelationTclose(Kova_Relation *r)
{
    // Values are numbered by their text, each text keeping the first value object met; the objects
    // are those of r's tuples. For edges (a,b),(b,c), a=0, b=1, c=2 and `edges` is [0,1,1,2].
    KOVA_ASSERT(Kova_RelationDegree(r) == 2);
    // Number the distinct values by their text, in order of first appearance.
    Tcl_HashTable numbers;
    Tcl_InitObjHashTable(&numbers);
    Kova_OpsVector<Tcl_Obj *> vertices;
    Kova_OpsVector<int> edges;
    edges.reserve(2 * (size_t)Kova_RelationCardinality(r));
    for (Kova_RelationIter i = Kova_RelationBegin(r); i != Kova_RelationEnd(r); ++i) {
        for (int side = 0; side < 2; ++side) {
            Tcl_Obj *value = (*i)->values[side];
            int isNew;
            Tcl_HashEntry *entry = Tcl_CreateHashEntry(&numbers, (const char *)value, &isNew);
            if (isNew) {
                Tcl_SetHashValue(entry, (ClientData)(intptr_t)vertices.size());
                vertices.push_back(value);
            }
            edges.push_back((int)(intptr_t)Tcl_GetHashValue(entry));
        }
    }
    size_t n = vertices.size();
    // An n by n byte matrix: matrix[i*n+j] is 1 when vertex j is reachable from vertex i, starting
    // with the direct edges.
    Kova_OpsVector<unsigned char> reach(n * n, 0);
    unsigned char *matrix = reach.data();
    for (size_t e = 0; e < edges.size(); e += 2) {
        matrix[edges[e] * n + edges[e + 1]] = 1;
    }
    // Warshall: row i gains row k's reachable set whenever i reaches k.
    for (size_t k = 0; k < n; ++k) {
        const unsigned char *rowK = matrix + k * n;
        for (size_t i = 0; i < n; ++i) {
            unsigned char *rowI = matrix + i * n;
            if (rowI[k]) {
                for (size_t j = 0; j < n; ++j) {
                    rowI[j] |= rowK[j];
                }
            }
        }
    }
    // Results come in row-major order of vertex numbers. A pair (v,v) appears only when v lies on
    // a cycle; the reservation is the argument's count, which the closure may exceed.
    Kova_Relation *result = Kova_RelationNew(r->heading);
    Kova_RelationReserve(result, Kova_RelationCardinality(r));
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) {
            if (matrix[i * n + j]) {
                Kova_Tuple *t = Kova_TupleNew(r->heading);
                storeValue(t, 0, vertices[i]);
                storeValue(t, 1, vertices[j]);
                // Texts that differ may still be equal values (1 and 0x1):
                // such a pair is kept once.
                Kova_RelationOpsPushNew(result, t);
            }
        }
    }
    // Only the table is freed; the value objects in `vertices` stay with r's tuples, and the
    // result holds its own references.
    Tcl_DeleteHashTable(&numbers);
    return result;
}
