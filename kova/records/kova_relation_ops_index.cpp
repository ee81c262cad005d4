// The flat tuple key index of the relational operators.
#include "kova_relation_ops_index.h"

#include "kova_attribute.h"

namespace
{

constexpr int kWordBits = 64;

// Bit i of the mask marks key attribute i as compared through its Tcl value; past kWordBits the
// mask has no bits, so those attributes always count as compared by value.
inline bool typedAt(uint64_t typed, int i)
{
    return i >= kWordBits || ((typed >> i) & 1) != 0;
}

inline size_t homeSlot(unsigned hash, size_t mask)
{
    // Multiplying spreads the hash's bits before the mask keeps the low ones; the slot count is a
    // power of two, so the result is always in range.
    return (hash * 0x9E3779B1u) & mask;
}

} // namespace

Kova_TupleKeyIndex::Kova_TupleKeyIndex(const Kova_IntVector *attrs, int capacity)
    : attrs_(attrs), width_(attrs != nullptr ? attrs->size() : 0), mask_(0)
{
    // The slots start small and double with the keys: many tuples often
    // share few keys, and a table that fits the cache probes faster.
    size_t size = 16;
    // Example: capacity 100 gives 256 slots, the first power of two of at least 200; capacity 0
    // counts as 1 and keeps 16; above 2048 the size stops at 4096 and add grows it later.
    while (size < 2 * (size_t)(capacity > 0 ? capacity : 1) && size < 4096) {
        size *= 2;
    }
    slots_.assign(size, Slot{0, 0, -1});
    mask_ = size - 1;
    KOVA_DEBUG_ASSERT((size & mask_) == 0); // a power of two, so the mask wraps
    // readKey writes words[0] even for a key with no attributes, so the scratch row has at least
    // one word.
    scratch_.assign(width_ > 0 ? (size_t)width_ : 1, 0);
    keyRep_.reserve(capacity);
    keyHash_.reserve(capacity);
    keyFirst_.reserve(capacity);
    keyLast_.reserve(capacity);
    keyCount_.reserve(capacity);
    // One link per tuple offset, made at once rather than one by one.
    next_.assign(capacity > 0 ? (size_t)capacity : 0, -1);
}

void Kova_TupleKeyIndex::readKey(const Kova_Tuple *t, const Kova_IntVector *attrs, ReadKey *k) const
{
    // The hash is a sum over the key attributes. The words go into the shared scratch row, so a
    // ReadKey stays valid only until the next readKey.
    unsigned hash = 0;
    uint64_t typed = 0;
    uint64_t *words = scratch_.data();
    words[0] = 0;
    for (int i = 0; i < width_; ++i) {
        int offset = attrs->data()[i];
        const Kova_Attribute *attr = t->heading->start[offset];
        Tcl_Obj *value = t->values[offset];
        const Kova_AttrType *type = attr->type;
        unsigned h;
        // Attributes past kWordBits, types without nativeKey, and values it declines are zeroed
        // and marked typed, so their equality falls back to value comparison.
        if (i < kWordBits && type != nullptr && type->nativeKey != nullptr &&
            type->nativeKey(value, &words[i], &h)) {
            hash += h;
            continue;
        }
        words[i] = 0;
        if (i < kWordBits) {
            typed |= uint64_t(1) << i;
        }
        hash += Kova_AttributeHashValue(attr, value);
    }
    k->hash = hash;
    k->typed = typed;
    k->words = words;
}

void Kova_TupleKeyIndex::prefetchSlot(const Kova_Tuple *t, const Kova_IntVector *attrs, int i) const
{
    ReadKey k;
    readKey(t, attrs, &k);
    // The hash is kept in an eight-entry ring by probe number, so prefetchKey for i must come
    // within eight prefetchSlot calls or it reads another probe's hash.
    aheadHash_[i & 7] = k.hash;
    Kova_Prefetch(&slots_[homeSlot(k.hash, mask_)]);
}

void Kova_TupleKeyIndex::prefetchKey(int i, bool values) const
{
    unsigned hash = aheadHash_[i & 7];
    const Slot &s = slots_[homeSlot(hash, mask_)];
    // Only the home slot is checked, so a key displaced by probing is not fetched.
    if (s.key < 0 || s.hash != hash) {
        return;
    }
    const uint64_t *row = keyRows_.data() + (size_t)s.key * (width_ + 1);
    if (!values) {
        Kova_Prefetch(row);
        return;
    }
    uint64_t typed = row[0];
    for (int k = 0; typed != 0 && k < width_ && k < 4; ++k) {
        if (typedAt(typed, k)) {
            Kova_Prefetch(reinterpret_cast<const Tcl_Obj *>(row[1 + k]));
        }
    }
}

bool Kova_TupleKeyIndex::sameKey(int key, const Kova_Tuple *t, const Kova_IntVector *attrs,
                                 const ReadKey &k) const
{
    const uint64_t *row = keyRows_.data() + (size_t)key * (width_ + 1);
    if (row[0] != k.typed) {
        return false; // a value with a native word never equals one without
    }
    const uint64_t *words = row + 1;
    // Word 0 was already matched by probe against the slot's copy; typed positions hold a pointer
    // in the row and zero in k.words, so the value comparison below handles them.
    for (int i = 1; i < width_; ++i) {
        if (!typedAt(k.typed, i) && words[i] != k.words[i]) {
            return false;
        }
    }
    if (k.typed == 0 && width_ <= kWordBits) {
        return true;
    }
    for (int i = 0; i < width_; ++i) {
        if (typedAt(k.typed, i)) {
            int offset = attrs->data()[i];
            if (!Kova_AttributeValueEqual(t->heading->start[offset], t->values[offset],
                                          reinterpret_cast<Tcl_Obj *>(words[i]))) {
                return false;
            }
        }
    }
    return true;
}

int Kova_TupleKeyIndex::probe(const Kova_Tuple *t, const Kova_IntVector *attrs, const ReadKey &k,
                              size_t *slot) const
{
    // At most half full: an empty slot ends every probe.
    KOVA_DEBUG_ASSERT(2 * keyRep_.size() <= slots_.size() && mask_ + 1 == slots_.size());
    // Returns the key's number and its slot, or -1 and the empty slot where it would go. Hash and
    // word 0 live in the slot, so most mismatches never read the key row.
    for (size_t at = homeSlot(k.hash, mask_);; at = (at + 1) & mask_) {
        const Slot &s = slots_[at];
        if (s.key < 0) {
            *slot = at;
            return -1;
        }
        KOVA_DEBUG_ASSERT((size_t)s.key < keyRep_.size());
        if (s.hash == k.hash && s.word0 == k.words[0] && sameKey(s.key, t, attrs, k)) {
            *slot = at;
            return s.key;
        }
    }
}

void Kova_TupleKeyIndex::grow()
{
    Kova_OpsVector<Slot> old;
    old.swap(slots_);
    // Slots keep each key's hash, so re-placing them reads no tuple; key numbers, rows and chains
    // stay as they are.
    slots_.assign(old.size() * 2, Slot{0, 0, -1});
    mask_ = slots_.size() - 1;
    size_t placed = 0;
    for (const Slot &s : old) {
        if (s.key >= 0) {
            ++placed;
            size_t at = homeSlot(s.hash, mask_);
            while (slots_[at].key >= 0) {
                at = (at + 1) & mask_;
            }
            slots_[at] = s;
        }
    }
    KOVA_DEBUG_ASSERT(placed == keyRep_.size()); // one slot per key, none lost
    (void)placed;
}

int Kova_TupleKeyIndex::add(Kova_Tuple *t, int offset, bool *isNew)
{
    if ((size_t)offset >= next_.size()) {
        next_.resize((size_t)offset + 1, -1);
    }
    // The new offset always ends its key's chain, so its link is reset even when it was used
    // before.
    next_[offset] = -1;
    ReadKey k;
    readKey(t, attrs_, &k);
    size_t slot;
    int key = probe(t, attrs_, k, &slot);
    *isNew = key < 0;
    // The offset is appended to the key's chain: from keyFirst_, next_ leads through every member
    // in the order added, up to keyLast_.
    if (key >= 0) {
        KOVA_DEBUG_ASSERT(next_[keyLast_[key]] == -1); // the key's members end at its last
        next_[keyLast_[key]] = offset;
        keyLast_[key] = offset;
        ++keyCount_[key];
        return key;
    }
    key = (int)keyRep_.size();
    // The row is the typed mask, then one word per attribute: the native word, or the Tcl_Obj
    // pointer for a typed one. No reference is taken here, so these values must outlive the index.
    slots_[slot] = Slot{k.words[0], k.hash, key};
    keyRows_.push_back(k.typed);
    for (int i = 0; i < width_; ++i) {
        keyRows_.push_back(typedAt(k.typed, i)
                               ? reinterpret_cast<uintptr_t>(t->values[attrs_->data()[i]])
                               : k.words[i]);
    }
    keyHash_.push_back(k.hash);
    keyRep_.push_back(t);
    keyFirst_.push_back(offset);
    keyLast_.push_back(offset);
    keyCount_.push_back(1);
    // One row of width_ + 1 words and one entry in each list per key.
    KOVA_DEBUG_ASSERT(keyRows_.size() == keyRep_.size() * (size_t)(width_ + 1) &&
                      keyHash_.size() == keyRep_.size() && keyCount_.size() == keyRep_.size() &&
                      keyFirst_.size() == keyRep_.size() && keyLast_.size() == keyRep_.size());
    // Keep the table at most half full so that probes stay short.
    if (2 * keyRep_.size() > slots_.size()) {
        // Example: with 16 slots the ninth key gives 18 > 16, so the table doubles to 32 and the
        // next probe's precondition holds.
        grow();
    }
    return key;
}

int Kova_TupleKeyIndex::find(const Kova_Tuple *t, const Kova_IntVector *attrs) const
{
    // The words are compared by position, so attrs must list the key's attributes in the same
    // order as the index's own.
    KOVA_ASSERT(attrs->size() == width_);
    ReadKey k;
    readKey(t, attrs, &k);
    size_t slot;
    return probe(t, attrs, k, &slot);
}
