// Relations: tuples in insertion order plus a hash index on their values.
#include "kova_relation.h"

#include <algorithm>
#include <cstring>

#include "kova_text.h"
#include "kova_utils.h"

namespace
{

// ---- the index

size_t homeSlot(unsigned hash, size_t mask)
{
    return size_t(hash * 0x9E3779B1u) & mask;
}

// Sizes the index for `count` tuples (at most half full), keeping its slots.
void indexReserve(Kova_Relation *r, size_t count)
{
    if (r->index.slots != nullptr && 2 * count <= r->index.mask + 1) {
        return;
    }
    size_t size = 16;
    while (size < 2 * count) {
        size *= 2;
    }
    Kova_RelationIndex &index = r->index;
    size_t oldSize = index.slots ? index.mask + 1 : 0;
    if (size <= oldSize) {
        return;
    }
    Kova_RelationIndexSlot *old = index.slots;
    index.slots = static_cast<Kova_RelationIndexSlot *>(Kova_AllocLarge(size * sizeof(*old)));
    index.mask = size - 1;
    for (size_t i = 0; i < size; ++i) {
        index.slots[i].offset = -1;
    }
    for (size_t i = 0; i < oldSize; ++i) {
        if (old[i].offset >= 0) {
            size_t at = homeSlot(old[i].hash, index.mask);
            while (index.slots[at].offset >= 0) {
                at = (at + 1) & index.mask;
            }
            index.slots[at] = old[i];
        }
    }
    Kova_Free(old);
}

// The slot of the stored tuple equal to `t` (true), or the free slot where
// it would go (false; the index must have slots).
bool indexLookup(const Kova_Relation *r, const Kova_Tuple *t, unsigned hash, size_t *slot)
{
    const Kova_RelationIndex &index = r->index;
    for (size_t at = homeSlot(hash, index.mask);; at = (at + 1) & index.mask) {
        const Kova_RelationIndexSlot &s = index.slots[at];
        if (s.offset < 0) {
            *slot = at;
            return false;
        }
        if (s.hash == hash &&
            (t == r->start[s.offset] || Kova_TupleEqualValues(t, r->start[s.offset]))) {
            *slot = at;
            return true;
        }
    }
}

// The slot that maps `offset`, whose tuple hashes to `hash`.
size_t indexSlotOf(const Kova_Relation *r, int offset, unsigned hash)
{
    const Kova_RelationIndex &index = r->index;
    size_t at = homeSlot(hash, index.mask);
    while (index.slots[at].offset != offset) {
        KOVA_ASSERT(index.slots[at].offset >= 0);
        at = (at + 1) & index.mask;
    }
    return at;
}

// Empties a slot, moving later members of its probe run back so that every
// lookup still reaches them.
void indexRemoveSlot(Kova_Relation *r, size_t hole)
{
    Kova_RelationIndex &index = r->index;
    for (size_t j = (hole + 1) & index.mask; index.slots[j].offset >= 0; j = (j + 1) & index.mask) {
        size_t home = homeSlot(index.slots[j].hash, index.mask);
        // The entry at j may fill the hole unless its home lies in (hole, j].
        bool staysPut = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
        if (!staysPut) {
            index.slots[hole] = index.slots[j];
            hole = j;
        }
    }
    index.slots[hole].offset = -1;
}

// A stored tuple is shared (index and vector), so it keeps its hash.
void rememberHash(Kova_Tuple *t, unsigned hash)
{
    t->hashCache = hash;
    t->hashCached = 1;
}

// Sizes the index for `count` tuples (and at least the vector's capacity,
// so that filling the vector does not rehash) and enters the tuples it does
// not cover yet. They are distinct, so each goes to the first free slot of
// its probe run without comparing values.
void indexCover(Kova_Relation *r, size_t count)
{
    if (r->index.slots == nullptr || 2 * count > r->index.mask + 1) {
        size_t capacity = size_t(r->endStorage - r->start);
        indexReserve(r, count > capacity ? count : capacity);
    }
    Kova_RelationIndex &index = r->index;
    int card = Kova_RelationCardinality(r);
    for (int i = index.covered; i < card; ++i) {
        Kova_Tuple *t = r->start[i];
        if (t == nullptr) {
            continue;
        }
        unsigned hash = Kova_TupleHash(t);
        size_t at = homeSlot(hash, index.mask);
        while (index.slots[at].offset >= 0) {
            at = (at + 1) & index.mask;
        }
        index.slots[at] = Kova_RelationIndexSlot{hash, i};
        rememberHash(t, hash);
    }
    index.covered = card;
}

// Brings the index up to every stored tuple before a lookup. The index is a
// cache of the tuples' values, so a relation read through a const pointer
// may complete it.
void indexCoverAll(const Kova_Relation *cr)
{
    if (cr->index.covered < Kova_RelationCardinality(cr)) {
        Kova_Relation *r = const_cast<Kova_Relation *>(cr);
        indexCover(r, size_t(Kova_RelationCardinality(r)));
    }
}

bool indexContains(const Kova_Relation *r, const Kova_Tuple *t)
{
    indexCoverAll(r);
    size_t slot;
    return r->index.slots != nullptr && indexLookup(r, t, Kova_TupleHash(t), &slot);
}

void growVector(Kova_Relation *r)
{
    if (r->finish >= r->endStorage) {
        int c = int(r->endStorage - r->start);
        Kova_RelationReserve(r, c + c / 2 + 1);
    }
}

// Room for one more tuple in the vector and in the index, which then
// covers every stored tuple.
void growIfFull(Kova_Relation *r)
{
    growVector(r);
    indexCover(r, size_t(Kova_RelationCardinality(r)) + 1);
}

// A relation's tuples share its heading; a tuple over another heading object
// is stored as a copy over the relation's heading.
Kova_Tuple *tupleForStore(Kova_Relation *r, Kova_Tuple *t, const Kova_IntVector *orderMap)
{
    if (orderMap) {
        return Kova_TupleDupOrdered(t, r->heading, orderMap);
    }
    return t;
}

// Enters the tuple (a reordered copy with an order map) into the index at
// `offset`, taking the index's and the vector's references; null, with the
// copy dropped, when an equal tuple is stored. The caller puts it in the slot.
Kova_Tuple *indexTuple(Kova_Relation *r, Kova_Tuple *t, const Kova_IntVector *orderMap, int offset)
{
    Kova_Tuple *stored = tupleForStore(r, t, orderMap);
    unsigned hash = Kova_TupleHash(stored);
    size_t slot;
    if (indexLookup(r, stored, hash, &slot)) {
        if (stored != t) {
            Kova_TupleDelete(stored);
        }
        return nullptr;
    }
    r->index.slots[slot] = Kova_RelationIndexSlot{hash, offset};
    Kova_TupleReference(stored); // the index's
    Kova_TupleReference(stored); // the vector's
    rememberHash(stored, hash);
    return stored;
}

// The tuple comparison of the sort: attribute by attribute, negated when
// descending.
struct SortContext {
    const Kova_Relation *r;
    const Kova_IntVector *attrs;
    int descending;

    int compare(int a, int b) const
    {
        const Kova_Tuple *t1 = r->start[a], *t2 = r->start[b];
        for (const int *p = attrs->begin(); p != attrs->end(); ++p) {
            int c =
                Kova_AttributeValueCompare(r->heading->start[*p], t1->values[*p], t2->values[*p]);
            if (c != 0) {
                return descending ? -c : c;
            }
        }
        return 0;
    }
};

void siftDown(const SortContext &ctx, int *perm, int a, int m)
{
    int c = 2 * a + 1;
    while (c < m) {
        if (c + 1 < m && ctx.compare(perm[c + 1], perm[c]) > 0) {
            ++c;
        }
        if (ctx.compare(perm[a], perm[c]) >= 0) {
            return;
        }
        int tmp = perm[a];
        perm[a] = perm[c];
        perm[c] = tmp;
        a = c;
        c = 2 * a + 1;
    }
}

} // namespace

Kova_Relation *Kova_RelationNew(Kova_TupleHeading *heading)
{
    Kova_Relation *r = static_cast<Kova_Relation *>(Kova_Alloc(sizeof(Kova_Relation)));
    r->heading = heading;
    Kova_TupleHeadingReference(heading);
    r->start = r->finish = r->endStorage = nullptr;
    r->index.slots = nullptr;
    r->index.mask = 0;
    r->index.covered = 0;
    return r;
}

void Kova_RelationDelete(Kova_Relation *r)
{
    if (!r) {
        return;
    }
    // The index holds exactly the stored tuples: one reference each for it
    // and one for the vector.
    Kova_Free(r->index.slots);
    for (Kova_RelationIter it = r->start; it != r->finish; ++it) {
        if (*it) { // a relvar's relation may hold holes
            Kova_TupleUnreference(*it);
            Kova_TupleUnreference(*it);
        }
    }
    Kova_Free(r->start);
    Kova_TupleHeadingUnreference(r->heading);
    Kova_Free(r);
}

int Kova_RelationDegree(const Kova_Relation *r)
{
    return Kova_TupleHeadingSize(r->heading);
}
int Kova_RelationCardinality(const Kova_Relation *r)
{
    return int(r->finish - r->start);
}
Kova_RelationIter Kova_RelationBegin(const Kova_Relation *r)
{
    return r->start;
}
Kova_RelationIter Kova_RelationEnd(const Kova_Relation *r)
{
    return r->finish;
}

void Kova_RelationReserveOne(Kova_Relation *r)
{
    growVector(r);
}

void Kova_RelationReserve(Kova_Relation *r, int count)
{
    int capacity = int(r->endStorage - r->start);
    if (capacity < count) {
        int n = Kova_RelationCardinality(r);
        r->start = static_cast<Kova_Tuple **>(
            Kova_ReallocLarge(r->start, size_t(count) * sizeof(Kova_Tuple *)));
        r->finish = r->start + n;
        r->endStorage = r->start + count;
    }
    // The index is sized to the capacity when it is next needed.
}

int Kova_RelationPushBack(Kova_Relation *r, Kova_Tuple *t, const Kova_IntVector *orderMap)
{
    KOVA_DEBUG_ASSERT(Kova_TupleHeadingEqual(r->heading, t->heading));
    growIfFull(r);
    Kova_Tuple *stored = indexTuple(r, t, orderMap, Kova_RelationCardinality(r));
    if (stored == nullptr) {
        return 0;
    }
    *r->finish++ = stored;
    r->index.covered = Kova_RelationCardinality(r);
    return 1;
}

void Kova_RelationPushDistinct(Kova_Relation *r, Kova_Tuple *t)
{
    KOVA_DEBUG_ASSERT(Kova_TupleHeadingEqual(r->heading, t->heading));
    growVector(r);
    Kova_TupleReference(t); // the index's, for when it covers the tuple
    Kova_TupleReference(t); // the vector's
    *r->finish++ = t;
}

Kova_Relation *Kova_RelationShallowCopy(const Kova_Relation *r)
{
    // The same tuples at the same offsets: the index is copied as it is,
    // covering the same tuples.
    // Both blocks are taken before any tuple is referenced, so that a
    // failed one leaves nothing behind.
    struct DeleteOnThrow {
        Kova_Relation *relation;
        ~DeleteOnThrow() { Kova_RelationDelete(relation); }
    } copy{Kova_RelationNew(r->heading)};
    int card = Kova_RelationCardinality(r);
    Kova_RelationReserve(copy.relation, card);
    if (r->index.slots != nullptr) {
        size_t bytes = (r->index.mask + 1) * sizeof(Kova_RelationIndexSlot);
        Kova_RelationIndex &index = copy.relation->index;
        index.slots = static_cast<Kova_RelationIndexSlot *>(Kova_AllocLarge(bytes));
        memcpy(index.slots, r->index.slots, bytes);
        index.mask = r->index.mask;
        index.covered = r->index.covered;
    }
    Kova_Relation *done = copy.relation;
    for (Kova_RelationIter it = r->start; it != r->finish; ++it) {
        KOVA_DEBUG_ASSERT(*it != nullptr);
        Kova_TupleReference(*it);
        Kova_TupleReference(*it);
        *done->finish++ = *it;
    }
    copy.relation = nullptr;
    return done;
}

Kova_Relation *Kova_RelationDup(const Kova_Relation *r)
{
    Kova_Relation *copy = Kova_RelationNew(Kova_TupleHeadingDup(r->heading));
    Kova_RelationReserve(copy, Kova_RelationCardinality(r));
    for (Kova_RelationIter it = r->start; it != r->finish; ++it) {
        Kova_Tuple *t = Kova_TupleNew(copy->heading);
        Kova_TupleCopyValues(Kova_TupleBegin(*it), Kova_TupleEnd(*it), t->values);
        int added = Kova_RelationPushBack(copy, t, nullptr);
        KOVA_ASSERT(added);
    }
    return copy;
}

int Kova_RelationUpdate(Kova_Relation *r, Kova_RelationIter pos, Kova_Tuple *t,
                        const Kova_IntVector *orderMap)
{
    if (pos < r->start || pos >= r->finish) {
        Tcl_Panic("Kova_RelationUpdate: attempt to update non-existant tuple");
    }
    KOVA_DEBUG_ASSERT(Kova_TupleHeadingEqual(r->heading, t->heading));
    indexCoverAll(r);
    Kova_Tuple *old = *pos;
    int offset = int(pos - r->start);
    unsigned oldHash = Kova_TupleHash(old);
    // Out of the index while the replacement is looked up, so that a
    // replacement equal to the old tuple is stored.
    indexRemoveSlot(r, indexSlotOf(r, offset, oldHash));
    Kova_Tuple *stored = indexTuple(r, t, orderMap, offset);
    if (stored == nullptr) {
        size_t slot;
        bool found = indexLookup(r, old, oldHash, &slot);
        KOVA_ASSERT(!found);
        r->index.slots[slot] = Kova_RelationIndexSlot{oldHash, offset};
        return 0;
    }
    *pos = stored;
    Kova_TupleUnreference(old); // the index's reference
    Kova_TupleUnreference(old); // the slot's
    return 1;
}

Kova_RelationIter Kova_RelationFind(const Kova_Relation *r, const Kova_Tuple *t,
                                    const Kova_IntVector *)
{
    // The tuple hash and equality go by attribute name, so a tuple whose
    // heading lists the attributes in another order is found directly.
    indexCoverAll(r);
    size_t slot;
    if (r->index.slots == nullptr || !indexLookup(r, t, Kova_TupleHash(t), &slot)) {
        return r->finish;
    }
    return r->start + r->index.slots[slot].offset;
}

void Kova_RelationPrefetchHash(const Kova_Relation *r, unsigned hash, int stage)
{
    const Kova_RelationIndex &index = r->index;
    if (index.slots == nullptr) {
        return;
    }
    const Kova_RelationIndexSlot &s = index.slots[homeSlot(hash, index.mask)];
    if (stage == 0) {
        Kova_Prefetch(&s);
    } else if (s.offset >= 0 && s.hash == hash && s.offset < Kova_RelationCardinality(r)) {
        const Kova_Tuple *t = r->start[s.offset];
        if (t == nullptr) {
            return;
        }
        if (stage == 1) {
            Kova_Prefetch(t);
        } else if (stage == 2) {
            Kova_TuplePrefetchValues(t);
        } else {
            Kova_TuplePrefetchTexts(t);
        }
    }
}

void Kova_RelationFindAll(const Kova_Relation *r, Kova_Tuple *const *probes, int count,
                          int *offsets)
{
    indexCoverAll(r);
    if (r->index.slots == nullptr) {
        std::fill(offsets, offsets + count, -1);
        return;
    }
    // The stages, each reading what an earlier one fetched: the probe's
    // record (16 on); its hash, slot and values (8 on); the stored tuple the
    // slot names, when the hashes agree (4 on); both tuples' values and the
    // probe's text bytes (2 on).
    constexpr int ring = 16;
    unsigned hashes[ring];
    auto hashAt = [&](int j) {
        hashes[j % ring] = Kova_TupleHash(probes[j]);
        Kova_RelationPrefetchHash(r, hashes[j % ring], 0);
    };
    for (int j = 0; j < 8 && j < count; ++j) {
        hashAt(j);
    }
    for (int i = 0; i < count; ++i) {
        if (i + 16 < count) {
            Kova_Prefetch(probes[i + 16]);
        }
        if (i + 8 < count) {
            hashAt(i + 8);
            Kova_TuplePrefetchValues(probes[i + 8]);
        }
        if (i + 4 < count) {
            Kova_RelationPrefetchHash(r, hashes[(i + 4) % ring], 1);
        }
        if (i + 2 < count) {
            Kova_TuplePrefetchTexts(probes[i + 2]);
            Kova_RelationPrefetchHash(r, hashes[(i + 2) % ring], 2);
        }
        size_t slot;
        offsets[i] =
            indexLookup(r, probes[i], hashes[i % ring], &slot) ? r->index.slots[slot].offset : -1;
    }
}

void Kova_RelationPrefetch(const Kova_Relation *r, const Kova_Tuple *t)
{
    if (r->index.slots != nullptr) {
        __builtin_prefetch(&r->index.slots[homeSlot(Kova_TupleHash(t), r->index.mask)]);
    }
}

Kova_RelationIter Kova_RelationErase(Kova_Relation *r, Kova_RelationIter first,
                                     Kova_RelationIter last)
{
    if (first < r->start || first > r->finish) {
        Tcl_Panic("Kova_RelationErase: first iterator out of bounds");
    }
    if (last < r->start || last > r->finish) {
        Tcl_Panic("Kova_RelationErase: last iterator out of bounds");
    }
    if (first > last) {
        Tcl_Panic("Kova_RelationErase: first iterator greater than last");
    }
    if (first == last) {
        return first;
    }
    indexCoverAll(r);
    int from = int(first - r->start), to = int(last - r->start);
    for (Kova_RelationIter it = first; it != last; ++it) {
        indexRemoveSlot(r, indexSlotOf(r, int(it - r->start), Kova_TupleHash(*it)));
        Kova_TupleUnreference(*it);
        Kova_TupleUnreference(*it);
    }
    bool atEnd = last == r->finish;
    memmove(first, last, size_t(r->finish - last) * sizeof(Kova_Tuple *));
    r->finish -= last - first;
    r->index.covered = Kova_RelationCardinality(r);
    // The tuples after the gap moved down by its width (none at the end).
    for (size_t i = 0; !atEnd && i <= r->index.mask; ++i) {
        if (r->index.slots[i].offset >= to) {
            r->index.slots[i].offset -= to - from;
        }
    }
    return first;
}

int Kova_RelationInsertAt(Kova_Relation *r, Kova_RelationIter pos, Kova_Tuple *t,
                          const Kova_IntVector *orderMap)
{
    if (pos < r->start || pos > r->finish) {
        Tcl_Panic("Kova_RelationInsertAt: position out of bounds");
    }
    int offset = int(pos - r->start);
    if (!Kova_RelationPushBack(r, t, orderMap)) {
        return 0;
    }
    int last = Kova_RelationCardinality(r) - 1;
    if (offset == last) {
        return 1;
    }
    // Rotate the new last tuple into place; the ones from `offset` on move up.
    Kova_Tuple *stored = r->start[last];
    memmove(r->start + offset + 1, r->start + offset, size_t(last - offset) * sizeof(Kova_Tuple *));
    r->start[offset] = stored;
    size_t storedSlot = indexSlotOf(r, last, Kova_TupleHash(stored));
    for (size_t i = 0; i <= r->index.mask; ++i) {
        if (i != storedSlot && r->index.slots[i].offset >= offset) {
            r->index.slots[i].offset += 1;
        }
    }
    r->index.slots[storedSlot].offset = offset;
    return 1;
}

void Kova_RelationPunch(Kova_Relation *r, Kova_RelationIter pos)
{
    if (pos < r->start || pos >= r->finish || *pos == nullptr) {
        Tcl_Panic("Kova_RelationPunch: no tuple at the position");
    }
    indexCoverAll(r);
    int offset = int(pos - r->start);
    indexRemoveSlot(r, indexSlotOf(r, offset, Kova_TupleHash(*pos)));
    Kova_TupleUnreference(*pos);
    Kova_TupleUnreference(*pos);
    *pos = nullptr;
}

void Kova_RelationReplaceDistinct(Kova_Relation *r, Kova_RelationIter pos, Kova_Tuple *t)
{
    if (pos < r->start || pos >= r->finish) {
        Tcl_Panic("Kova_RelationReplaceDistinct: position out of bounds");
    }
    KOVA_DEBUG_ASSERT(t == nullptr || Kova_TupleHeadingEqual(r->heading, t->heading));
    int offset = int(pos - r->start);
    Kova_Tuple *old = *pos;
    if (t) {
        Kova_TupleReference(t); // the index's, now or once it covers the tuple
        Kova_TupleReference(t); // the vector's
    }
    if (offset < r->index.covered && r->index.slots != nullptr) {
        if (old) {
            indexRemoveSlot(r, indexSlotOf(r, offset, Kova_TupleHash(old)));
        }
        if (t) {
            // Distinct: the first free slot of its probe run, no comparing.
            unsigned hash = Kova_TupleHash(t);
            size_t at = homeSlot(hash, r->index.mask);
            while (r->index.slots[at].offset >= 0) {
                at = (at + 1) & r->index.mask;
            }
            r->index.slots[at] = Kova_RelationIndexSlot{hash, offset};
            rememberHash(t, hash);
        }
    }
    *pos = t;
    if (old) {
        Kova_TupleUnreference(old);
        Kova_TupleUnreference(old);
    }
}

void Kova_RelationPopBack(Kova_Relation *r)
{
    if (r->finish == r->start) {
        Tcl_Panic("Kova_RelationPopBack: empty relation");
    }
    Kova_RelationReplaceDistinct(r, r->finish - 1, nullptr);
    --r->finish;
    if (r->index.covered > Kova_RelationCardinality(r)) {
        r->index.covered = Kova_RelationCardinality(r);
    }
}

int Kova_RelationFill(Kova_Relation *r, Kova_RelationIter pos, Kova_Tuple *t,
                      const Kova_IntVector *orderMap)
{
    if (pos < r->start || pos >= r->finish || *pos != nullptr) {
        Tcl_Panic("Kova_RelationFill: no hole at the position");
    }
    indexCoverAll(r);
    Kova_Tuple *stored = indexTuple(r, t, orderMap, int(pos - r->start));
    if (stored == nullptr) {
        return 0;
    }
    *pos = stored;
    return 1;
}

void Kova_RelationCompact(Kova_Relation *r)
{
    indexCoverAll(r);
    int n = Kova_RelationCardinality(r);
    int *moved = static_cast<int *>(Kova_AllocLarge(size_t(n > 0 ? n : 1) * sizeof(int)));
    int live = 0;
    for (int i = 0; i < n; ++i) {
        if (r->start[i]) {
            moved[i] = live;
            r->start[live++] = r->start[i];
        }
    }
    r->finish = r->start + live;
    r->index.covered = live;
    if (live != n) {
        for (size_t i = 0; i <= r->index.mask; ++i) {
            if (r->index.slots[i].offset >= 0) {
                r->index.slots[i].offset = moved[r->index.slots[i].offset];
            }
        }
    }
    Kova_Free(moved);
}

int Kova_RelationCompare(const Kova_Relation *r1, const Kova_Relation *r2)
{
    if (!Kova_TupleHeadingEqual(r1->heading, r2->heading)) {
        return -1;
    }
    int count = 0;
    for (Kova_RelationIter it = r1->start; it != r1->finish; ++it) {
        count += indexContains(r2, *it);
    }
    return count;
}

namespace
{

// Runs the comparison; -1 for unequal headings, else 1 or 0 from `test`.
template <typename Test>
int compareWith(const Kova_Relation *r1, const Kova_Relation *r2, Test test)
{
    int k = Kova_RelationCompare(r1, r2);
    if (k < 0) {
        return -1;
    }
    return test(k, Kova_RelationCardinality(r1), Kova_RelationCardinality(r2)) ? 1 : 0;
}

} // namespace

int Kova_RelationEqual(const Kova_Relation *r1, const Kova_Relation *r2)
{
    return compareWith(r1, r2, [](int k, int p, int q) { return k == p && p == q; });
}

int Kova_RelationNotEqual(const Kova_Relation *r1, const Kova_Relation *r2)
{
    int equal = Kova_RelationEqual(r1, r2);
    return equal < 0 ? equal : !equal;
}

int Kova_RelationSubsetOf(const Kova_Relation *r1, const Kova_Relation *r2)
{
    return compareWith(r1, r2, [](int k, int p, int q) { return k == p && q >= p; });
}

int Kova_RelationProperSubsetOf(const Kova_Relation *r1, const Kova_Relation *r2)
{
    return compareWith(r1, r2, [](int k, int p, int q) { return k == p && p < q; });
}

int Kova_RelationSupersetOf(const Kova_Relation *r1, const Kova_Relation *r2)
{
    return compareWith(r1, r2, [](int k, int p, int q) { return k == q && p >= q; });
}

int Kova_RelationProperSupersetOf(const Kova_Relation *r1, const Kova_Relation *r2)
{
    return compareWith(r1, r2, [](int k, int p, int q) { return k == q && q < p; });
}

int Kova_RelationRenameAttribute(Kova_Relation *r, const char *oldName, const char *newName,
                                 Kova_ErrorInfo *errInfo)
{
    Kova_TupleHeadingIter pos = Kova_TupleHeadingFind(r->heading, oldName);
    if (pos == Kova_TupleHeadingEnd(r->heading)) {
        Kova_ErrorInfoSetError(errInfo, KOVA_ERR_UNKNOWN_ATTR, oldName);
        return 0;
    }
    Kova_Attribute *renamed = Kova_AttributeRename(*pos, newName);
    if (Kova_TupleHeadingStore(r->heading, pos, renamed) == Kova_TupleHeadingEnd(r->heading)) {
        Kova_AttributeDelete(renamed);
        Kova_ErrorInfoSetError(errInfo, KOVA_ERR_DUPLICATE_ATTR, newName);
        return 0;
    }
    return 1;
}

Kova_IntVector *Kova_RelationSort(const Kova_Relation *r, const Kova_IntVector *attrs,
                                  int descending)
{
    int n = Kova_RelationCardinality(r);
    Kova_IntVector *perm = Kova_IntVector::filled(n, 0);
    perm->fillConsecutive(0);
    if (attrs->size() == 0 || n < 2) {
        return perm;
    }
    SortContext ctx{r, attrs, descending};
    int *p = perm->begin();
    for (int i = n / 2 - 1; i >= 0; --i) {
        siftDown(ctx, p, i, n);
    }
    for (int count = n - 1; count >= 1; --count) {
        int tmp = p[0];
        p[0] = p[count];
        p[count] = tmp;
        siftDown(ctx, p, 0, count);
    }
    return perm;
}

Kova_IntVector *Kova_RelationStoreMap(const Kova_Relation *r, const Kova_Tuple *t)
{
    if (t->heading == r->heading) {
        return nullptr;
    }
    Kova_IntVector *map = Kova_TupleHeadingNewOrderMap(r->heading, t->heading);
    if (!map) {
        map = Kova_IntVector::filled(Kova_TupleDegree(t), 0);
        map->fillConsecutive(0);
    }
    return map;
}

int Kova_RelationAddTuple(Kova_Relation *r, Kova_Tuple *t)
{
    Kova_IntVector *map = Kova_RelationStoreMap(r, t);
    int added = Kova_RelationPushBack(r, t, map);
    delete map;
    return added;
}

namespace
{

int insertOrUpdateTupleObj(Kova_Relation *r, Kova_RelationIter pos, Tcl_Interp *interp,
                           Tcl_Obj *tupleObj, Kova_ErrorInfo *errInfo)
{
    Kova_Tuple *t = Kova_TupleOfValue(interp, tupleObj);
    if (t == nullptr) {
        return TCL_ERROR;
    }
    KOVA_ASSERT(Kova_TupleHeadingEqual(r->heading, t->heading));
    Kova_IntVector *orderMap = Kova_RelationStoreMap(r, t);
    int done =
        pos ? Kova_RelationUpdate(r, pos, t, orderMap) : Kova_RelationPushBack(r, t, orderMap);
    delete orderMap;
    if (!done) {
        Kova_ErrorInfoSetErrorObj(errInfo, KOVA_ERR_DUPLICATE_TUPLE, tupleObj);
        Kova_InterpSetError(interp, errInfo);
        return TCL_ERROR;
    }
    return TCL_OK;
}

} // namespace

int Kova_RelationInsertTupleObj(Kova_Relation *r, Tcl_Interp *interp, Tcl_Obj *tupleObj,
                                Kova_ErrorInfo *errInfo)
{
    return insertOrUpdateTupleObj(r, nullptr, interp, tupleObj, errInfo);
}

int Kova_RelationUpdateTupleObj(Kova_Relation *r, Kova_RelationIter pos, Tcl_Interp *interp,
                                Tcl_Obj *tupleObj, Kova_ErrorInfo *errInfo)
{
    KOVA_ASSERT(pos != nullptr);
    return insertOrUpdateTupleObj(r, pos, interp, tupleObj, errInfo);
}

// Text: "{{pairs} {pairs} ...}"; the flags hold degree records per tuple.
int Kova_RelationScanValue(const Kova_Relation *r, Kova_AttributeValueScanFlags *valueFlags)
{
    int degree = Kova_RelationDegree(r), card = Kova_RelationCardinality(r);
    long long count = (long long)degree * card;
    valueFlags->attrType = Relation_Type;
    valueFlags->flags.compoundFlags.count = int(count);
    valueFlags->flags.compoundFlags.flags = nullptr;
    Kova_AttributeValueScanFlags *flags = nullptr;
    if (count > 0) {
        flags = static_cast<Kova_AttributeValueScanFlags *>(
            Kova_Alloc(size_t(count) * sizeof(Kova_AttributeValueScanFlags)));
        memset(flags, 0, size_t(count) * sizeof(Kova_AttributeValueScanFlags));
        valueFlags->flags.compoundFlags.flags = flags;
    }
    int length = 2;
    for (int i = 0; i < card; ++i) {
        length += Kova_TupleScanPairs(r->start[i], flags + (long long)i * degree) + 3;
    }
    return card ? length - 1 : length;
}

int Kova_RelationConvertValue(const Kova_Relation *r, char *dst,
                              const Kova_AttributeValueScanFlags *valueFlags)
{
    int degree = Kova_RelationDegree(r), card = Kova_RelationCardinality(r);
    KOVA_ASSERT(valueFlags->flags.compoundFlags.count == degree * card);
    const Kova_AttributeValueScanFlags *flags = valueFlags->flags.compoundFlags.flags;
    char *p = dst;
    *p++ = '{';
    for (int i = 0; i < card; ++i) {
        *p++ = '{';
        p += Kova_TupleConvertPairs(r->start[i], p, flags + (long long)i * degree);
        *p++ = '}';
        *p++ = ' ';
    }
    if (card) {
        --p;
    }
    *p++ = '}';
    return int(p - dst);
}

int Kova_RelationScan(const Kova_Relation *r, Kova_AttributeTypeScanFlags *typeFlags,
                      Kova_AttributeValueScanFlags *valueFlags)
{
    return Kova_Text<Kova_Relation>::scan(r, Relation_Type, Kova_RelationScanValue, typeFlags,
                                          valueFlags);
}

int Kova_RelationConvert(const Kova_Relation *r, char *dst,
                         const Kova_AttributeTypeScanFlags *typeFlags,
                         const Kova_AttributeValueScanFlags *valueFlags)
{
    return Kova_Text<Kova_Relation>::convert(r, Kova_RelationConvertValue, dst, typeFlags,
                                             valueFlags);
}

char *Kova_RelationStringOf(const Kova_Relation *r)
{
    return Kova_Text<Kova_Relation>::stringOf(r, Relation_Type, Kova_RelationScanValue,
                                              Kova_RelationConvertValue);
}

char *Kova_RelationValueStringOf(const Kova_Relation *r)
{
    return Kova_Text<Kova_Relation>::valueStringOf(r, Kova_RelationScanValue,
                                                   Kova_RelationConvertValue);
}
