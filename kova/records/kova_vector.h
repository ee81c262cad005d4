// Growable vectors of 32-bit integers and of untyped pointers, with the set
// operations the relational code relies on (fixed growth, result orders).
#ifndef KOVA_VECTOR_H
#define KOVA_VECTOR_H

#include <cstdint>

typedef int32_t Kova_IntVectorValueType;
typedef Kova_IntVectorValueType *Kova_IntVectorIter;
typedef const Kova_IntVectorValueType *Kova_IntVectorConstIter;

struct Kova_IntVector {
    Kova_IntVectorValueType *start;
    Kova_IntVectorValueType *finish;
    Kova_IntVectorValueType *endStorage;
};

typedef void *Kova_PtrVectorValueType;
typedef Kova_PtrVectorValueType *Kova_PtrVectorIter;

struct Kova_PtrVector {
    Kova_PtrVectorValueType *start;
    Kova_PtrVectorValueType *finish;
    Kova_PtrVectorValueType *endStorage;
};

// Integer vectors.
Kova_IntVector *Kova_IntVectorNew(int size, int value);
Kova_IntVector *Kova_IntVectorNewEmpty(int capacity);
Kova_IntVector *Kova_IntVectorDup(const Kova_IntVector *v);
void Kova_IntVectorDelete(Kova_IntVector *v);
int Kova_IntVectorSize(const Kova_IntVector *v);
int Kova_IntVectorCapacity(const Kova_IntVector *v);
Kova_IntVectorIter Kova_IntVectorBegin(Kova_IntVector *v);
Kova_IntVectorIter Kova_IntVectorEnd(Kova_IntVector *v);
void Kova_IntVectorReserve(Kova_IntVector *v, int count);
void Kova_IntVectorFill(Kova_IntVector *v, int value);
void Kova_IntVectorFillConsecutive(Kova_IntVector *v, int first);
int Kova_IntVectorFetch(const Kova_IntVector *v, int offset);
void Kova_IntVectorStore(Kova_IntVector *v, int offset, int value);
int Kova_IntVectorFront(const Kova_IntVector *v);
int Kova_IntVectorBack(const Kova_IntVector *v);
void Kova_IntVectorPushBack(Kova_IntVector *v, int value);
void Kova_IntVectorPopBack(Kova_IntVector *v);
Kova_IntVectorIter Kova_IntVectorInsert(Kova_IntVector *v, Kova_IntVectorIter pos, int count,
                                        int value);
Kova_IntVectorIter Kova_IntVectorErase(Kova_IntVector *v, Kova_IntVectorIter first,
                                       Kova_IntVectorIter last);
void Kova_IntVectorExchange(Kova_IntVector *v, int offset1, int offset2);
int Kova_IntVectorSetAdd(Kova_IntVector *v, int value);
Kova_IntVector *Kova_IntVectorBooleanMap(const Kova_IntVector *v, int size);
void Kova_IntVectorSort(Kova_IntVector *v);
Kova_IntVector *Kova_IntVectorSetComplement(Kova_IntVector *v, int n);
Kova_IntVectorIter Kova_IntVectorFind(Kova_IntVector *v, int value);
int Kova_IntVectorIndexOf(const Kova_IntVector *v, int value);
int Kova_IntVectorOffsetOf(const Kova_IntVector *v, Kova_IntVectorConstIter iter);
Kova_IntVector *Kova_IntVectorIntersect(const Kova_IntVector *v1, const Kova_IntVector *v2);
Kova_IntVector *Kova_IntVectorMinus(const Kova_IntVector *v1, const Kova_IntVector *v2);
int Kova_IntVectorEqual(const Kova_IntVector *v1, const Kova_IntVector *v2);
int Kova_IntVectorSubsetOf(const Kova_IntVector *v1, const Kova_IntVector *v2);
int Kova_IntVectorContainsAny(const Kova_IntVector *v1, const Kova_IntVector *v2);
Kova_IntVectorIter Kova_IntVectorCopy(Kova_IntVector *src, Kova_IntVectorIter first,
                                      Kova_IntVectorIter last, Kova_IntVector *dst,
                                      Kova_IntVectorIter pos);
// Text in a static buffer that the next call overwrites.
const char *Kova_IntVectorPrint(Kova_IntVector *v, Kova_IntVectorIter iter);

// Pointer vectors (the vector never owns what its elements point to).
Kova_PtrVector *Kova_PtrVectorNew(int capacity);
Kova_PtrVector *Kova_PtrVectorDup(const Kova_PtrVector *v);
void Kova_PtrVectorDelete(Kova_PtrVector *v);
int Kova_PtrVectorSize(const Kova_PtrVector *v);
int Kova_PtrVectorCapacity(const Kova_PtrVector *v);
Kova_PtrVectorIter Kova_PtrVectorBegin(Kova_PtrVector *v);
Kova_PtrVectorIter Kova_PtrVectorEnd(Kova_PtrVector *v);
void Kova_PtrVectorReserve(Kova_PtrVector *v, int count);
void Kova_PtrVectorFill(Kova_PtrVector *v, void *value);
void *Kova_PtrVectorFetch(const Kova_PtrVector *v, int offset);
void Kova_PtrVectorStore(Kova_PtrVector *v, int offset, void *value);
void *Kova_PtrVectorFront(const Kova_PtrVector *v);
void *Kova_PtrVectorBack(const Kova_PtrVector *v);
void Kova_PtrVectorPushBack(Kova_PtrVector *v, void *value);
void Kova_PtrVectorPopBack(Kova_PtrVector *v);
Kova_PtrVectorIter Kova_PtrVectorInsert(Kova_PtrVector *v, Kova_PtrVectorIter pos, int count,
                                        void *value);
Kova_PtrVectorIter Kova_PtrVectorErase(Kova_PtrVector *v, Kova_PtrVectorIter first,
                                       Kova_PtrVectorIter last);
int Kova_PtrVectorSetAdd(Kova_PtrVector *v, void *value);
void Kova_PtrVectorSort(Kova_PtrVector *v);
Kova_PtrVectorIter Kova_PtrVectorFind(Kova_PtrVector *v, void *value);
int Kova_PtrVectorEqual(const Kova_PtrVector *v1, const Kova_PtrVector *v2);
int Kova_PtrVectorSubsetOf(const Kova_PtrVector *v1, const Kova_PtrVector *v2);
Kova_PtrVectorIter Kova_PtrVectorCopy(Kova_PtrVector *src, Kova_PtrVectorIter first,
                                      Kova_PtrVectorIter last, Kova_PtrVector *dst,
                                      Kova_PtrVectorIter pos);
const char *Kova_PtrVectorPrint(Kova_PtrVector *v, Kova_PtrVectorIter iter);

#endif
