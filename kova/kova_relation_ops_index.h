// Scratch structures of the relational operators: vectors on the C heap and
// a flat hash index of tuples keyed on a set of their attributes. They need
// no allocation per entry, so building and dropping an index over a large
// relation costs a few array allocations instead of one per tuple.
#ifndef KOVA_RELATION_OPS_INDEX_H
#define KOVA_RELATION_OPS_INDEX_H

#include <cstdlib>
#include <vector>
#include <tcl.h>
#include "kova_tuple.h"

// Allocator for scratch vectors: never throws (an exhausted heap ends the
// process through Tcl_Panic, as Tcl's own allocator does) and takes sizes
// beyond 32 bits.
template <typename T>
struct Kova_OpsAllocator {
    typedef T value_type;
    Kova_OpsAllocator() = default;
    template <typename U>
    Kova_OpsAllocator(const Kova_OpsAllocator<U> &) {}
    T *allocate(size_t n)
    {
        void *p = std::malloc(n * sizeof(T) > 0 ? n * sizeof(T) : 1);
        if (p == nullptr) {
            Tcl_Panic("unable to alloc %lu bytes", (unsigned long)(n * sizeof(T)));
        }
        return static_cast<T *>(p);
    }
    void deallocate(T *p, size_t) { std::free(p); }
    template <typename U>
    bool operator==(const Kova_OpsAllocator<U> &) const { return true; }
    template <typename U>
    bool operator!=(const Kova_OpsAllocator<U> &) const { return false; }
};

template <typename T>
using Kova_OpsVector = std::vector<T, Kova_OpsAllocator<T>>;

// Distinct keys of tuples over a set of attributes, each key collecting the
// offsets of its tuples in the order they were added. Keys are numbered
// from 0 in order of first appearance. Hashing and equality are those of
// the tuple hash-key types (Kova_TupleHashAttr, Kova_TupleAttrEqual).
class Kova_TupleKeyIndex {
public:
    // `attrs` are the key offsets in the heading of every added tuple; room
    // for `capacity` tuples is made at once.
    Kova_TupleKeyIndex(const Kova_IntVector *attrs, int capacity);

    // Adds tuple number `offset`; returns its key and whether it is new.
    int add(Kova_Tuple *t, int offset, bool *isNew);
    // The key equal to `t` over `attrs` (compared with t's types), or -1.
    int find(const Kova_Tuple *t, const Kova_IntVector *attrs) const;

    int keyCount() const { return (int)keyRep_.size(); }
    Kova_Tuple *keyTuple(int key) const { return keyRep_[key]; }
    int memberCount(int key) const { return keyCount_[key]; }
    // Members of a key: first(key), then next(offset) until -1.
    int first(int key) const { return keyFirst_[key]; }
    int next(int offset) const { return next_[offset]; }

private:
    struct Slot {
        unsigned hash;
        int key;
    };
    int probe(const Kova_Tuple *t, const Kova_IntVector *attrs, unsigned hash, size_t *slot) const;
    void grow();

    const Kova_IntVector *attrs_;
    Kova_OpsVector<Slot> slots_;
    size_t mask_;
    Kova_OpsVector<Kova_Tuple *> keyRep_;
    Kova_OpsVector<int> keyFirst_;
    Kova_OpsVector<int> keyLast_;
    Kova_OpsVector<int> keyCount_;
    Kova_OpsVector<int> next_;
};

#endif
