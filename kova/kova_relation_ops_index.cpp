// The flat tuple key index of the relational operators.
#include "kova_relation_ops_index.h"

Kova_TupleKeyIndex::Kova_TupleKeyIndex(const Kova_IntVector *attrs, int capacity)
    : attrs_(attrs), mask_(0)
{
    // The slots start small and double with the keys: many tuples often
    // share few keys, and a table that fits the cache probes faster.
    size_t size = 16;
    while (size < 2 * (size_t)(capacity > 0 ? capacity : 1) && size < 4096) {
        size *= 2;
    }
    slots_.assign(size, Slot{0, -1});
    mask_ = size - 1;
    keyRep_.reserve(capacity);
    keyFirst_.reserve(capacity);
    keyLast_.reserve(capacity);
    keyCount_.reserve(capacity);
    // One link per tuple offset, made at once rather than one by one.
    next_.assign(capacity > 0 ? (size_t)capacity : 0, -1);
}

int Kova_TupleKeyIndex::probe(const Kova_Tuple *t, const Kova_IntVector *attrs, unsigned hash,
    size_t *slot) const
{
    size_t at = (hash * 0x9E3779B1u) & mask_;
    for (;; at = (at + 1) & mask_) {
        const Slot &s = slots_[at];
        if (s.key < 0) {
            *slot = at;
            return -1;
        }
        if (s.hash == hash && Kova_TupleAttrEqual(t, attrs, keyRep_[s.key], attrs_)) {
            *slot = at;
            return s.key;
        }
    }
}

void Kova_TupleKeyIndex::grow()
{
    Kova_OpsVector<Slot> old;
    old.swap(slots_);
    slots_.assign(old.size() * 2, Slot{0, -1});
    mask_ = slots_.size() - 1;
    for (const Slot &s : old) {
        if (s.key >= 0) {
            size_t at = (s.hash * 0x9E3779B1u) & mask_;
            while (slots_[at].key >= 0) {
                at = (at + 1) & mask_;
            }
            slots_[at] = s;
        }
    }
}

int Kova_TupleKeyIndex::add(Kova_Tuple *t, int offset, bool *isNew)
{
    if ((size_t)offset >= next_.size()) {
        next_.resize((size_t)offset + 1, -1);
    }
    next_[offset] = -1;
    unsigned hash = Kova_TupleHashAttr(t, attrs_);
    size_t slot;
    int key = probe(t, attrs_, hash, &slot);
    *isNew = key < 0;
    if (key >= 0) {
        next_[keyLast_[key]] = offset;
        keyLast_[key] = offset;
        ++keyCount_[key];
        return key;
    }
    key = (int)keyRep_.size();
    slots_[slot] = Slot{hash, key};
    keyRep_.push_back(t);
    keyFirst_.push_back(offset);
    keyLast_.push_back(offset);
    keyCount_.push_back(1);
    // Keep the table at most half full so that probes stay short.
    if (2 * keyRep_.size() > slots_.size()) {
        grow();
    }
    return key;
}

int Kova_TupleKeyIndex::find(const Kova_Tuple *t, const Kova_IntVector *attrs) const
{
    size_t slot;
    return probe(t, attrs, Kova_TupleHashAttr(t, attrs), &slot);
}
