// Scratch structures of the relational operators: vectors on the C heap and
// a flat hash index of tuples keyed on a set of their attributes. They need
// no allocation per entry, so building and dropping an index over a large
// relation costs a few array allocations instead of one per tuple.
#ifndef KOVA_RELATION_OPS_INDEX_H
#define KOVA_RELATION_OPS_INDEX_H

#include <cstdint>
#include <cstdlib>
#include <vector>
#include <tcl.h>
#include "kova_tuple.h"

// Allocator for scratch vectors (key indexes, undo logs): a block the heap
// cannot give throws Kova_NoMemory; sizes may go beyond 32 bits.
template <typename T> struct Kova_OpsAllocator {
    typedef T value_type;
    Kova_OpsAllocator() = default;
    template <typename U> Kova_OpsAllocator(const Kova_OpsAllocator<U> &) {}
    T *allocate(size_t n) { return static_cast<T *>(Kova_AllocLarge(n * sizeof(T))); }
    void deallocate(T *p, size_t) { std::free(p); }
    template <typename U> bool operator==(const Kova_OpsAllocator<U> &) const { return true; }
    template <typename U> bool operator!=(const Kova_OpsAllocator<U> &) const { return false; }
};

template <typename T> using Kova_OpsVector = std::vector<T, Kova_OpsAllocator<T>>;

// Walking tuples in an order of their own (the members of each key in
// turn, the pairs of a join), the tuple met `ahead` steps later has its
// record fetched, and the one met `ahead / 2` steps later its first values'
// records: `tupleAt(j)` gives the tuple of step j, of `count` steps.
template <typename TupleAt> inline void Kova_PrefetchWalk(TupleAt tupleAt, int i, int count)
{
    constexpr int ahead = 16;
    if (i + ahead < count) {
        Kova_Prefetch(tupleAt(i + ahead));
    }
    if (i + ahead / 2 < count) {
        Kova_TuplePrefetchValues(tupleAt(i + ahead / 2));
    }
}

// Distinct keys of tuples over a set of attributes, each key collecting the
// offsets of its tuples in the order they were added. Keys are numbered
// from 0 in order of first appearance. Keys hash as Kova_TupleHashAttr does
// (the sum of the attribute types' hashes) and are equal when their values
// are equal under the attribute types.
//
// Every value is read once, through its type: the numeric types give a
// native word (equal exactly when the values are) together with the hash,
// so numeric keys compare as words kept side by side, without going back
// to the tuples; the other types, and a numeric value without a native
// word (the empty string), compare through the type's equality.
class Kova_TupleKeyIndex
{
public:
    // `attrs` are the key offsets in the heading of every added tuple; room
    // for `capacity` tuples is made at once.
    Kova_TupleKeyIndex(const Kova_IntVector *attrs, int capacity);

    // Adds tuple number `offset`; returns its key and whether it is new.
    int add(Kova_Tuple *t, int offset, bool *isNew);
    // Adds tuples[0..count-1] in order, fetching ahead as they are walked;
    // onAdd(offset, key, isNew) follows each.
    template <typename OnAdd> void addAll(Kova_Tuple *const *tuples, int count, OnAdd onAdd)
    {
        for (int i = 0; i < count; ++i) {
            bool isNew;
            prefetch(tuples, i, count);
            int key = add(tuples[i], i, &isNew);
            onAdd(i, key, isNew);
        }
    }
    void addAll(Kova_Tuple *const *tuples, int count)
    {
        addAll(tuples, count, [](int, int, bool) {});
    }
    // The key equal to `t` over `attrs` (of the same types, in the same
    // order, as the index's), or -1.
    int find(const Kova_Tuple *t, const Kova_IntVector *attrs) const;

    // Walking tuples in a row, the next ones' key values are fetched ahead
    // of use, so that their memory arrives while the current ones are read:
    // the tuple records, then the value records (whose two cache lines may
    // differ), then a text's bytes, then (in a large table) the key's slot,
    // each stage reading what the one before fetched some tuples earlier. `attrs` are the key
    // offsets in those tuples (the index's by default).
    void prefetch(Kova_Tuple *const *tuples, int i, int count,
                  const Kova_IntVector *attrs = nullptr) const
    {
        if (attrs == nullptr) {
            attrs = attrs_;
        }
        if (i + 24 < count) {
            Kova_Prefetch(tuples[i + 24]);
        }
        if (i + 12 < count) {
            const Kova_Tuple *t = tuples[i + 12];
            for (int k = 0; k < width_ && k < 4; ++k) {
                const char *value = reinterpret_cast<const char *>(t->values[attrs->data()[k]]);
                Kova_Prefetch(value);
                Kova_Prefetch(value + sizeof(Tcl_Obj) - 1);
            }
        }
        if (i + 8 < count) {
            const Kova_Tuple *t = tuples[i + 8];
            for (int k = 0; k < width_ && k < 4; ++k) {
                const Tcl_Obj *value = t->values[attrs->data()[k]];
                if (value->bytes != nullptr) {
                    Kova_Prefetch(value->bytes);
                }
            }
        }
        // A table beyond the caches also has the slot of the tuple 4 on
        // fetched (its key read twice), then the row of the key the slot
        // names 2 on, and 1 on the values that key compares through its type.
        if (slots_.size() > bigTable) {
            if (i + 4 < count) {
                prefetchSlot(tuples[i + 4], attrs, i + 4);
            }
            if (i + 2 < count) {
                prefetchKey(i + 2, false);
            }
            if (i + 1 < count) {
                prefetchKey(i + 1, true);
            }
        }
    }

    int keyCount() const { return (int)keyRep_.size(); }
    Kova_Tuple *keyTuple(int key) const { return keyRep_[key]; }
    // The key's hash: Kova_TupleHashAttr of its tuples over the attributes.
    unsigned keyHash(int key) const { return keyHash_[key]; }
    int memberCount(int key) const { return keyCount_[key]; }
    // Members of a key: first(key), then next(offset) until -1.
    int first(int key) const { return keyFirst_[key]; }
    int next(int offset) const { return next_[offset]; }

private:
    // A key as read from a tuple: its hash, one word per attribute (0 where
    // the attribute has none) and the attributes compared through their
    // type (bit k for attribute k; attributes beyond 63 always are).
    struct ReadKey {
        unsigned hash;
        uint64_t typed;
        uint64_t *words;
    };
    struct Slot {
        uint64_t word0; // the first attribute's word, compared in place
        unsigned hash;
        int key;
    };
    void readKey(const Kova_Tuple *t, const Kova_IntVector *attrs, ReadKey *k) const;
    void prefetchSlot(const Kova_Tuple *t, const Kova_IntVector *attrs, int i) const;
    void prefetchKey(int i, bool values) const;
    // The hashes prefetchSlot read, by walk step, for the later stages.
    mutable unsigned aheadHash_[8] = {};
    static constexpr size_t bigTable = size_t(1) << 16; // slots: 1 MiB
    bool sameKey(int key, const Kova_Tuple *t, const Kova_IntVector *attrs, const ReadKey &k) const;
    int probe(const Kova_Tuple *t, const Kova_IntVector *attrs, const ReadKey &k,
              size_t *slot) const;
    void grow();

    const Kova_IntVector *attrs_;
    int width_;
    Kova_OpsVector<Slot> slots_;
    size_t mask_;
    mutable Kova_OpsVector<uint64_t> scratch_; // the words of the key being read
    // A row of width_ + 1 words per key, read together when a probe meets
    // it: the attributes compared through their type (as ReadKey::typed),
    // then per attribute its word or, where compared through the type, the
    // key tuple's value itself (so the tuple need not be read).
    Kova_OpsVector<uint64_t> keyRows_;
    Kova_OpsVector<unsigned> keyHash_;
    Kova_OpsVector<Kova_Tuple *> keyRep_;
    Kova_OpsVector<int> keyFirst_;
    Kova_OpsVector<int> keyLast_;
    Kova_OpsVector<int> keyCount_;
    Kova_OpsVector<int> next_;
};

#endif
