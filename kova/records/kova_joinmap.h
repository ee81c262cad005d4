// The join map: pairs of corresponding attribute offsets and of matching
// tuple offsets of two relations, the left (side 0) and the right (side 1).
#ifndef KOVA_JOINMAP_H
#define KOVA_JOINMAP_H

#include "kova_vector.h"

#define MAP_ELEMENT_COUNT 2

struct Kova_JoinMapElement {
    int m[MAP_ELEMENT_COUNT];
};
typedef Kova_JoinMapElement *Kova_JoinMapIter;

struct Kova_JoinMap {
    Kova_JoinMapElement *attrStart;
    Kova_JoinMapElement *attrFinish;
    Kova_JoinMapElement *attrEndStorage;
    Kova_JoinMapElement *tupleStart;
    Kova_JoinMapElement *tupleFinish;
    Kova_JoinMapElement *tupleEndStorage;
};

Kova_JoinMap *Kova_JoinMapNew(int attrCapacity, int tupleCapacity);
void Kova_JoinMapDelete(Kova_JoinMap *map);
void Kova_JoinMapAttrReserve(Kova_JoinMap *map, int count);
void Kova_JoinMapTupleReserve(Kova_JoinMap *map, int count);
int Kova_JoinMapAttrSize(const Kova_JoinMap *map);
int Kova_JoinMapTupleSize(const Kova_JoinMap *map);
Kova_JoinMapIter Kova_JoinMapAttrBegin(Kova_JoinMap *map);
Kova_JoinMapIter Kova_JoinMapAttrEnd(Kova_JoinMap *map);
Kova_JoinMapIter Kova_JoinMapTupleBegin(Kova_JoinMap *map);
Kova_JoinMapIter Kova_JoinMapTupleEnd(Kova_JoinMap *map);
// 0 when added; 1 when the left offset, 2 when the right offset is already mapped.
int Kova_JoinMapAddAttrMapping(Kova_JoinMap *map, int offset1, int offset2);
void Kova_JoinMapAddTupleMapping(Kova_JoinMap *map, int offset1, int offset2);
Kova_IntVector *Kova_JoinMapGetAttr(Kova_JoinMap *map, int side);
Kova_IntVector *Kova_JoinMapAttrMap(Kova_JoinMap *map, int side, int degree);
int Kova_JoinMapFindAttr(Kova_JoinMap *map, int side, int offset);
void Kova_JoinMapSortAttr(Kova_JoinMap *map, int side);
Kova_IntVector *Kova_JoinMapTupleMap(Kova_JoinMap *map, int side, int cardinality);
int Kova_JoinMapTupleCounts(Kova_JoinMap *map, int side, Kova_IntVector *counts);
Kova_IntVector *Kova_JoinMapMatchingTupleSet(Kova_JoinMap *map, int side, int offset);

#endif
