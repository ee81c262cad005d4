// The join map: two growable arrays of offset pairs.
#include "kova_joinmap.h"
#include "kova_utils.h"

#include <cstdlib>

namespace
{

// One growable array of pairs, addressed through three pointers of the map.
struct PairArray {
    // The three members are references to one pointer triple of the map, so reserve and pushBack
    // move the map's own pointers; a PairArray must not outlive its map.
    Kova_JoinMapElement *&start;
    Kova_JoinMapElement *&finish;
    Kova_JoinMapElement *&endStorage;

    int size() const { return int(finish - start); }
    int capacity() const { return int(endStorage - start); }

    void reserve(int count)
    {
        // Only grows: a count at or below the capacity, including zero or a negative count, leaves
        // the block untouched. The size is taken before reallocating because finish still points
        // into the old block.
        if (capacity() < count) {
            int n = size();
            start = static_cast<Kova_JoinMapElement *>(
                Kova_ReallocLarge(start, size_t(count) * sizeof(Kova_JoinMapElement)));
            finish = start + n;
            endStorage = start + count;
        }
    }

    void pushBack(int left, int right)
    {
        // Growth is half again plus one, so an empty array also grows: capacities go 0, 1, 2, 4,
        // 7, 11.
        if (finish >= endStorage) {
            int c = capacity();
            reserve(c + c / 2 + 1);
        }
        finish->m[0] = left;
        finish->m[1] = right;
        ++finish;
    }
};

PairArray attrs(Kova_JoinMap *map)
{
    return PairArray{map->attrStart, map->attrFinish, map->attrEndStorage};
}

PairArray tuples(Kova_JoinMap *map)
{
    return PairArray{map->tupleStart, map->tupleFinish, map->tupleEndStorage};
}

// The side indexes m[], so only 0 (left) and 1 (right) are valid.
void checkSide(int side)
{
    KOVA_ASSERT(side >= 0 && side < MAP_ELEMENT_COUNT);
}

// The result is -1, 0 or 1 from comparisons rather than a subtraction, which could overflow for
// offsets far apart.
int attr_0_cmp(const void *a, const void *b)
{
    int x = static_cast<const Kova_JoinMapElement *>(a)->m[0];
    int y = static_cast<const Kova_JoinMapElement *>(b)->m[0];
    return x < y ? -1 : (x > y ? 1 : 0);
}

int attr_1_cmp(const void *a, const void *b)
{
    int x = static_cast<const Kova_JoinMapElement *>(a)->m[1];
    int y = static_cast<const Kova_JoinMapElement *>(b)->m[1];
    return x < y ? -1 : (x > y ? 1 : 0);
}

} // namespace

Kova_JoinMap *Kova_JoinMapNew(int attrCapacity, int tupleCapacity)
{
    Kova_JoinMap *map = static_cast<Kova_JoinMap *>(Kova_Alloc(sizeof(Kova_JoinMap)));
    // All six pointers must be null before reserving, because reserve derives size and capacity
    // from them; a capacity of zero leaves that array null.
    map->attrStart = map->attrFinish = map->attrEndStorage = nullptr;
    map->tupleStart = map->tupleFinish = map->tupleEndStorage = nullptr;
    attrs(map).reserve(attrCapacity);
    tuples(map).reserve(tupleCapacity);
    return map;
}

void Kova_JoinMapDelete(Kova_JoinMap *map)
{
    // A null map is ignored.
    if (map) {
        Kova_Free(map->attrStart);
        Kova_Free(map->tupleStart);
        Kova_Free(map);
    }
}

void Kova_JoinMapAttrReserve(Kova_JoinMap *map, int count)
{
    attrs(map).reserve(count);
}
void Kova_JoinMapTupleReserve(Kova_JoinMap *map, int count)
{
    tuples(map).reserve(count);
}
int Kova_JoinMapAttrSize(const Kova_JoinMap *map)
{
    return int(map->attrFinish - map->attrStart);
}
int Kova_JoinMapTupleSize(const Kova_JoinMap *map)
{
    return int(map->tupleFinish - map->tupleStart);
}
Kova_JoinMapIter Kova_JoinMapAttrBegin(Kova_JoinMap *map)
{
    return map->attrStart;
}
Kova_JoinMapIter Kova_JoinMapAttrEnd(Kova_JoinMap *map)
{
    return map->attrFinish;
}
Kova_JoinMapIter Kova_JoinMapTupleBegin(Kova_JoinMap *map)
{
    return map->tupleStart;
}
Kova_JoinMapIter Kova_JoinMapTupleEnd(Kova_JoinMap *map)
{
    return map->tupleFinish;
}

// The first pair that clashes decides the code: with pairs (0,5) and (3,7), adding (3,5) returns 2
// from the first pair before (3,7) is reached. This keeps every left and every right offset in at
// most one pair.
int Kova_JoinMapAddAttrMapping(Kova_JoinMap *map, int offset1, int offset2)
{
    for (Kova_JoinMapIter it = map->attrStart; it != map->attrFinish; ++it) {
        if (it->m[0] == offset1) {
            return 1;
        }
        if (it->m[1] == offset2) {
            return 2;
        }
    }
    attrs(map).pushBack(offset1, offset2);
    return 0;
}

// Tuple pairs are not checked, so duplicates and repeated offsets are kept.
void Kova_JoinMapAddTupleMapping(Kova_JoinMap *map, int offset1, int offset2)
{
    tuples(map).pushBack(offset1, offset2);
}

// One entry per attribute pair, in the pair array's current order, which Kova_JoinMapSortAttr can
// change.
Kova_IntVector *Kova_JoinMapGetAttr(Kova_JoinMap *map, int side)
{
    checkSide(side);
    Kova_IntVector *v = Kova_IntVector::withCapacity(Kova_JoinMapAttrSize(map));
    for (Kova_JoinMapIter it = map->attrStart; it != map->attrFinish; ++it) {
        v->pushBack(it->m[side]);
    }
    return v;
}

// Marks unmapped attributes: entries start at 1 and each offset on the chosen side is set to 0.
// With degree 3 and pairs (0,2), side 0 gives {0,1,1}.
Kova_IntVector *Kova_JoinMapAttrMap(Kova_JoinMap *map, int side, int degree)
{
    checkSide(side);
    Kova_IntVector *v = Kova_IntVector::filled(degree, 1);
    for (Kova_JoinMapIter it = map->attrStart; it != map->attrFinish; ++it) {
        v->store(it->m[side], 0);
    }
    return v;
}

int Kova_JoinMapFindAttr(Kova_JoinMap *map, int side, int offset)
{
    checkSide(side);
    for (Kova_JoinMapIter it = map->attrStart; it != map->attrFinish; ++it) {
        if (it->m[side] == offset) {
            // Returns the opposite side's offset from the first matching pair; -1 when no pair
            // matches.
            return it->m[1 - side];
        }
    }
    return -1;
}

void Kova_JoinMapSortAttr(Kova_JoinMap *map, int side)
{
    checkSide(side);
    if (Kova_JoinMapAttrSize(map) > 1) {
        // qsort is not stable, so the order of pairs with equal keys is not fixed.
        qsort(map->attrStart, size_t(Kova_JoinMapAttrSize(map)), sizeof(Kova_JoinMapElement),
              side == 0 ? attr_0_cmp : attr_1_cmp);
    }
}

Kova_IntVector *Kova_JoinMapTupleMap(Kova_JoinMap *map, int side, int cardinality)
{
    checkSide(side);
    // Works like Kova_JoinMapAttrMap over the tuple pairs: 1 marks a tuple with no match.
    Kova_IntVector *v = Kova_IntVector::filled(cardinality, 1);
    for (Kova_JoinMapIter it = map->tupleStart; it != map->tupleFinish; ++it) {
        v->store(it->m[side], 0);
    }
    return v;
}

int Kova_JoinMapTupleCounts(Kova_JoinMap *map, int side, Kova_IntVector *counts)
{
    checkSide(side);
    // Adds one to counts for each pair, so counts must already hold an entry for every offset on
    // that side; a tuple matched twice gets 2.
    for (Kova_JoinMapIter it = map->tupleStart; it != map->tupleFinish; ++it) {
        int offset = it->m[side];
        counts->store(offset, counts->fetch(offset) + 1);
    }
    return Kova_JoinMapTupleSize(map);
}

Kova_IntVector *Kova_JoinMapMatchingTupleSet(Kova_JoinMap *map, int side, int offset)
{
    checkSide(side);
    Kova_IntVector *v = Kova_IntVector::withCapacity(1);
    for (Kova_JoinMapIter it = map->tupleStart; it != map->tupleFinish; ++it) {
        if (it->m[side] == offset) {
            // Collects the opposite-side offset of every tuple pair whose chosen side equals
            // offset, through setAdd.
            v->setAdd(it->m[1 - side]);
        }
    }
    return v;
}
