// Tuples: storage, copying, equality and hashing, and the three hash key
// types for finding tuples by value.
#include "kova_tuple.h"

#include <cstring>

#include "kova_text.h"

namespace
{

// Builds a tuple with every value slot null, sized to the heading's capacity rather than its
// current size, so attributes appended to the heading later still have a slot. The tuple starts
// with no holders, but it takes one hold on the heading, which Kova_TupleDelete gives back.
Kova_Tuple *allocTuple(Kova_TupleHeading *heading)
{
    int capacity = Kova_TupleHeadingCapacity(heading);
    size_t slots = size_t(capacity) * sizeof(Tcl_Obj *);
    Kova_Tuple *t = static_cast<Kova_Tuple *>(Kova_Alloc(sizeof(Kova_Tuple) + slots));
    t->refCount = 0;
    t->hashCached = 0;
    t->hashCache = 0;
    t->heading = heading;
    Kova_TupleHeadingReference(heading);
    // The slots sit directly after the record in the same allocation, so freeing the record frees
    // them too.
    t->values = reinterpret_cast<Tcl_Obj **>(t + 1);
    if (slots) {
        memset(t->values, 0, slots);
    }
    return t;
}

// Stores a value in a slot. The new value gains a reference before the old one loses its own, so
// storing the value a slot already holds never drops that object to zero.
void storeValue(Tcl_Obj **slot, Tcl_Obj *value)
{
    // Only unshared tuples are changed, and they keep no hash.
    Tcl_IncrRefCount(value);
    if (*slot) {
        Tcl_DecrRefCount(*slot);
    }
    *slot = value;
}

// Hash table glue. The tuple types keep the tuple pointer as the key; the
// attribute types keep a pointer to a copy of the pair inside the entry.
unsigned int tupleHashGenKey(Tcl_HashTable *, void *key)
{
    // The hash is the order-independent sum from Kova_TupleHash, so a tuple with the same values
    // under a reordered heading lands in the same bucket.
    return Kova_TupleHash(static_cast<Kova_Tuple *>(key));
}

// Tcl treats a nonzero return as a match. Kova_TupleEqualValues pairs attributes by name when the
// headings differ.
int tupleHashCompareKeys(void *key, Tcl_HashEntry *entry)
{
    Kova_Tuple *t1 = static_cast<Kova_Tuple *>(key);
    Kova_Tuple *t2 = reinterpret_cast<Kova_Tuple *>(entry->key.oneWordValue);
    KOVA_DEBUG_ASSERT(Kova_TupleHeadingEqual(t1->heading, t2->heading));
    return Kova_TupleEqualValues(t1, t2);
}

Tcl_HashEntry *tupleHashEntryAlloc(Tcl_HashTable *, void *key)
{
    Tcl_HashEntry *entry = static_cast<Tcl_HashEntry *>(Kova_Alloc(sizeof(Tcl_HashEntry)));
    Kova_Tuple *t = static_cast<Kova_Tuple *>(key);
    // The table holds its own reference to the key tuple, and tupleHashEntryFree gives it back.
    // Together with its relation's hold this takes a stored tuple to two holders, which is when
    // Kova_TupleHash starts caching.
    Kova_TupleReference(t);
    entry->key.oneWordValue = static_cast<char *>(key);
    entry->clientData = nullptr;
    return entry;
}

void tupleHashEntryFree(Tcl_HashEntry *entry)
{
    Kova_TupleUnreference(reinterpret_cast<Kova_Tuple *>(entry->key.oneWordValue));
    Kova_Free(entry);
}

unsigned int tupleAttrHashGenKey(Tcl_HashTable *, void *key)
{
    // Only the listed offsets take part in the hash.
    Kova_TupleAttrHashKey *k = static_cast<Kova_TupleAttrHashKey *>(key);
    return Kova_TupleHashAttr(k->tuple, k->attrs);
}

int tupleAttrHashCompareKeys(void *key, Tcl_HashEntry *entry)
{
    Kova_TupleAttrHashKey *k1 = static_cast<Kova_TupleAttrHashKey *>(key);
    Kova_TupleAttrHashKey *k2 = reinterpret_cast<Kova_TupleAttrHashKey *>(entry->key.oneWordValue);
    return Kova_TupleAttrEqual(k1->tuple, k1->attrs, k2->tuple, k2->attrs);
}

// The key is kept inside the entry, so the caller's Kova_TupleAttrHashKey can be a temporary. Only
// the struct is copied: the attrs pointer still refers to the caller's vector.
struct AttrEntry {
    Tcl_HashEntry entry;
    Kova_TupleAttrHashKey key;
};

Tcl_HashEntry *attrEntryAlloc(void *key)
{
    AttrEntry *e = static_cast<AttrEntry *>(Kova_Alloc(sizeof(AttrEntry)));
    e->key = *static_cast<Kova_TupleAttrHashKey *>(key);
    // As with tupleHashEntryAlloc, the entry keeps the keyed tuple alive until attrEntryFree.
    Kova_TupleReference(e->key.tuple);
    e->entry.key.oneWordValue = reinterpret_cast<char *>(&e->key);
    e->entry.clientData = nullptr;
    return &e->entry;
}

void attrEntryFree(Tcl_HashEntry *entry)
{
    // This cast relies on `entry` being the first member of AttrEntry.
    AttrEntry *e = reinterpret_cast<AttrEntry *>(entry);
    Kova_TupleUnreference(e->key.tuple);
    Kova_Free(e);
}

Tcl_HashEntry *tupleAttrHashEntryAlloc(Tcl_HashTable *, void *key)
{
    return attrEntryAlloc(key);
}

void tupleAttrHashEntryFree(Tcl_HashEntry *entry)
{
    attrEntryFree(entry);
}

Tcl_HashEntry *tupleAttrHashMultiEntryAlloc(Tcl_HashTable *, void *key)
{
    Tcl_HashEntry *entry = attrEntryAlloc(key);
    // Each entry starts with its own empty offset vector, with room for three offsets.
    // tupleAttrHashMultiEntryFree deletes it along with the entry.
    entry->clientData = Kova_IntVector::withCapacity(3);
    return entry;
}

void tupleAttrHashMultiEntryFree(Tcl_HashEntry *entry)
{
    delete static_cast<Kova_IntVector *>(entry->clientData);
    attrEntryFree(entry);
}

// The only caller is a KOVA_DEBUG_ASSERT, hence [[maybe_unused]].
[[maybe_unused]] bool isScalarTypeCompatible(const Kova_Attribute *a1, const Kova_Attribute *a2)
{
    return a1->attrType == a2->attrType && Kova_AttributeTypeEqual(a1, a2);
}

} // namespace

// The fields follow Tcl's Tcl_HashKeyType order: version, flags, hash, compare, entry alloc, entry
// free. The three types differ only in their key functions and in what an entry holds.
Tcl_HashKeyType tupleHashType = {
    TCL_HASH_KEY_TYPE_VERSION, TCL_HASH_KEY_RANDOMIZE_HASH, tupleHashGenKey,
    tupleHashCompareKeys,      tupleHashEntryAlloc,         tupleHashEntryFree,
};

Tcl_HashKeyType tupleAttrHashType = {
    TCL_HASH_KEY_TYPE_VERSION, TCL_HASH_KEY_RANDOMIZE_HASH, tupleAttrHashGenKey,
    tupleAttrHashCompareKeys,  tupleAttrHashEntryAlloc,     tupleAttrHashEntryFree,
};

Tcl_HashKeyType tupleAttrHashMultiType = {
    TCL_HASH_KEY_TYPE_VERSION, TCL_HASH_KEY_RANDOMIZE_HASH,  tupleAttrHashGenKey,
    tupleAttrHashCompareKeys,  tupleAttrHashMultiEntryAlloc, tupleAttrHashMultiEntryFree,
};

Kova_Tuple *Kova_TupleNew(Kova_TupleHeading *heading)
{
    return allocTuple(heading);
}

void Kova_TupleDelete(Kova_Tuple *t)
{
    if (!t) {
        return;
    }
    // Deletion is only expected once no holder is left. Kova_TupleUnreference calls this when the
    // count drops to zero or below.
    KOVA_ASSERT(t->refCount <= 0);
    // The loop covers the full capacity, not just the degree, because slots past the heading's
    // size may hold values. Slots never filled are still null from allocTuple and are skipped.
    for (int i = 0; i < Kova_TupleHeadingCapacity(t->heading); ++i) {
        if (t->values[i]) {
            Tcl_DecrRefCount(t->values[i]);
        }
    }
    Kova_TupleHeadingUnreference(t->heading);
    Kova_Free(t);
}

void Kova_TupleReference(Kova_Tuple *t)
{
    ++t->refCount;
}

void Kova_TupleUnreference(Kova_Tuple *t)
{
    if (!t) {
        return;
    }
    // Going from 2 holders to 1 drops the cached hash, since the remaining single holder may now
    // change the tuple in place. Going from 1 to 0 deletes it.
    if (--t->refCount <= 0) {
        Kova_TupleDelete(t);
    } else if (t->refCount < 2) {
        t->hashCached = 0;
    }
}

int Kova_TupleDegree(const Kova_Tuple *t)
{
    return Kova_TupleHeadingSize(t->heading);
}
Kova_TupleIter Kova_TupleBegin(const Kova_Tuple *t)
{
    return t->values;
}
Kova_TupleIter Kova_TupleEnd(const Kova_Tuple *t)
{
    return t->values + Kova_TupleDegree(t);
}

// Deep copy of the heading, with a capacity equal to its current size. Returns null if the heading
// append reports a name clash. The values are shared Tcl objects, each gaining a reference.
Kova_Tuple *Kova_TupleDup(const Kova_Tuple *t)
{
    Kova_TupleHeading *h = t->heading;
    Kova_TupleHeading *copy = Kova_TupleHeadingNew(Kova_TupleHeadingSize(h));
    if (!Kova_TupleHeadingAppend(h, h->start, h->finish, copy)) {
        Kova_TupleHeadingDelete(copy);
        return nullptr;
    }
    Kova_Tuple *d = allocTuple(copy);
    Kova_TupleCopyValues(Kova_TupleBegin(t), Kova_TupleEnd(t), d->values);
    return d;
}

// Shares the heading, which allocTuple references once more, and shares the value objects.
Kova_Tuple *Kova_TupleDupShallow(const Kova_Tuple *t)
{
    Kova_Tuple *d = allocTuple(t->heading);
    Kova_TupleCopyValues(Kova_TupleBegin(t), Kova_TupleEnd(t), d->values);
    return d;
}

// Slot i of the result takes the value at offset orderMap[i] of `t`. For example, orderMap {2,0,1}
// gives d = {t[2], t[0], t[1]}. This matches the map from Kova_TupleHeadingNewOrderMap(heading,
// t->heading).
Kova_Tuple *Kova_TupleDupOrdered(const Kova_Tuple *t, Kova_TupleHeading *heading,
                                 const Kova_IntVector *orderMap)
{
    KOVA_ASSERT(orderMap->size() == Kova_TupleHeadingSize(heading));
    KOVA_ASSERT(orderMap->size() == Kova_TupleDegree(t));
    Kova_Tuple *d = allocTuple(heading);
    for (int i = 0; i < orderMap->size(); ++i) {
        int from = orderMap->data()[i];
        KOVA_ASSERT(from >= 0 && from < Kova_TupleDegree(t) && t->values[from]);
        storeValue(&d->values[i], t->values[from]);
    }
    return d;
}

// Slot i takes the value at offsets[i]. Result slots from offsets->size() up to the heading's
// capacity stay null.
Kova_Tuple *Kova_TupleSubset(const Kova_Tuple *t, Kova_TupleHeading *heading,
                             const Kova_IntVector *offsets)
{
    KOVA_ASSERT(offsets->size() <= Kova_TupleHeadingCapacity(heading));
    Kova_Tuple *d = allocTuple(heading);
    for (int i = 0; i < offsets->size(); ++i) {
        int from = offsets->data()[i];
        KOVA_ASSERT(from >= 0 && from < Kova_TupleDegree(t));
        storeValue(&d->values[i], t->values[from]);
    }
    return d;
}

// The values of `t` fill the first degree slots, in the same order. Any further slots of the wider
// heading stay null for the caller to fill.
Kova_Tuple *Kova_TupleExtend(const Kova_Tuple *t, Kova_TupleHeading *heading)
{
    KOVA_ASSERT(Kova_TupleHeadingCapacity(heading) >= Kova_TupleDegree(t));
    Kova_Tuple *d = allocTuple(heading);
    Kova_TupleCopyValues(Kova_TupleBegin(t), Kova_TupleEnd(t), d->values);
    return d;
}

// Returns the number of values copied. Every source slot must be non-null.
int Kova_TupleCopyValues(Kova_TupleIter first, Kova_TupleIter last, Kova_TupleIter dst)
{
    int count = 0;
    for (; first < last; ++first, ++dst, ++count) {
        KOVA_ASSERT(*first != nullptr);
        storeValue(dst, *first);
    }
    return count;
}

int Kova_TupleCopy(const Kova_Tuple *src, Kova_TupleHeadingIter first, Kova_TupleHeadingIter last,
                   Kova_Tuple *dst)
{
    // The destination degree has to be read before the append grows dst's heading. For example, if
    // dst has degree 2 and three attributes are copied, the values go to slots 2 to 4. If the
    // append fails, no values are copied, and 0 is returned.
    int at = Kova_TupleDegree(dst);
    Kova_TupleIter from = src->values + (first - src->heading->start);
    if (!Kova_TupleHeadingAppend(src->heading, first, last, dst->heading)) {
        return 0;
    }
    Kova_TupleCopyValues(from, from + (last - first), dst->values + at);
    return 1;
}

// Returns the slot's object without adding a reference, or null for an unknown name.
Tcl_Obj *Kova_TupleGetAttrValue(const Kova_Tuple *t, const char *name)
{
    int offset = Kova_TupleHeadingIndexOf(t->heading, name);
    return offset < 0 ? nullptr : t->values[offset];
}

int Kova_TupleUpdateAttrValue(Kova_Tuple *t, const char *name, Tcl_Obj *value,
                              Kova_ErrorInfo *errInfo)
{
    // A tuple with more than one holder may be stored in a hash table or have a cached hash, so
    // changing it here is fatal.
    if (t->refCount > 1) {
        Tcl_Panic("Kova_TupleUpdate: attempt to update a shared tuple");
    }
    int offset = Kova_TupleHeadingIndexOf(t->heading, name);
    if (offset < 0) {
        Kova_ErrorInfoSetError(errInfo, KOVA_ERR_UNKNOWN_ATTR, name);
        return 0;
    }
    // The value is first converted to the attribute's declared type, and the converted object is
    // what gets stored.
    Tcl_Obj *coerced =
        Kova_AttributeConvertValueToType(nullptr, t->heading->start[offset], value, errInfo);
    if (!coerced) {
        Kova_ErrorInfoSetErrorObj(errInfo, KOVA_ERR_BAD_VALUE, value);
        return 0;
    }
    storeValue(&t->values[offset], coerced);
    return 1;
}

// Returns 1 only if both tuples have the same degree and each of t1's attributes is found by name
// in t2 with an equal value. The heading types are not compared here.
int Kova_TupleEqualValues(const Kova_Tuple *t1, const Kova_Tuple *t2)
{
    const Kova_TupleHeading *h1 = t1->heading, *h2 = t2->heading;
    int degree = Kova_TupleHeadingSize(h1);
    if (degree != Kova_TupleHeadingSize(h2)) {
        return 0;
    }
    for (int i = 0; i < degree; ++i) {
        // Tuples of one relation share its heading: compare by position.
        int j = h1 == h2 ? i : Kova_TupleHeadingIndexOf(h2, h1->start[i]->name);
        if (j < 0) {
            return 0;
        }
        KOVA_ASSERT(t1->values[i] && t2->values[j]);
        if (!Kova_AttributeValueEqual(h1->start[i], t1->values[i], t2->values[j])) {
            return 0;
        }
    }
    return 1;
}

int Kova_TupleEqual(const Kova_Tuple *t1, const Kova_Tuple *t2)
{
    // Identity shortcut. Otherwise the headings must match by name and attribute, in any order,
    // before the values are compared.
    if (t1 == t2) {
        return 1;
    }
    return Kova_TupleHeadingEqual(t1->heading, t2->heading) && Kova_TupleEqualValues(t1, t2);
}

unsigned int Kova_TupleHash(const Kova_Tuple *t)
{
    // A cached value is only ever set by this function on a tuple with two or more holders, or by
    // Kova_TupleSetKnownHash.
    if (t->hashCached) {
        return t->hashCache;
    }
    // The hash is a plain sum, so attribute order does not matter. Parts 5 and 7 give 12 in either
    // order, which is consistent with equality by name.
    unsigned int hash = 0;
    int degree = Kova_TupleDegree(t);
    for (int i = 0; i < degree; ++i) {
        KOVA_ASSERT(t->values[i] != nullptr);
        hash += Kova_AttributeHashValue(t->heading->start[i], t->values[i]);
    }
    // Only shared tuples keep the hash. A single holder may still change values through
    // storeValue, which does not clear the cache.
    if (t->refCount >= 2) {
        Kova_Tuple *shared = const_cast<Kova_Tuple *>(t);
        shared->hashCache = hash;
        shared->hashCached = 1;
    }
    return hash;
}

void Kova_TupleSetKnownHash(Kova_Tuple *t, unsigned int hash)
{
    // A cached hash set here survives the first Kova_TupleReference, because Kova_TupleUnreference
    // clears it only when the count falls back to 1.
    KOVA_ASSERT(t->refCount == 0);
    t->hashCache = hash;
    t->hashCached = 1;
}

// Like Kova_TupleHash, but limited to the listed offsets, and never cached.
unsigned int Kova_TupleHashAttr(const Kova_Tuple *t, const Kova_IntVector *attrs)
{
    unsigned int hash = 0;
    int degree = Kova_TupleDegree(t);
    for (const int *p = attrs->begin(); p != attrs->end(); ++p) {
        KOVA_ASSERT(*p >= 0 && *p < degree && t->values[*p]);
        hash += Kova_AttributeHashValue(t->heading->start[*p], t->values[*p]);
    }
    return hash;
}

// Pairs attrs1[i] with attrs2[i] by position, so both lists must name corresponding attributes in
// the same order. The comparison uses t1's attribute type.
int Kova_TupleAttrEqual(const Kova_Tuple *t1, const Kova_IntVector *attrs1, const Kova_Tuple *t2,
                        const Kova_IntVector *attrs2)
{
    int n = attrs1->size();
    KOVA_ASSERT(n == attrs2->size());
    for (int i = 0; i < n; ++i) {
        int o1 = attrs1->data()[i], o2 = attrs2->data()[i];
        KOVA_ASSERT(o1 >= 0 && o1 < Kova_TupleDegree(t1) && o2 >= 0 && o2 < Kova_TupleDegree(t2));
        const Kova_Attribute *a1 = t1->heading->start[o1];
        KOVA_DEBUG_ASSERT(isScalarTypeCompatible(a1, t2->heading->start[o2]));
        if (!Kova_AttributeValueEqual(a1, t1->values[o1], t2->values[o2])) {
            return 0;
        }
    }
    return 1;
}

int Kova_HeadingMatch(const Kova_TupleHeading *h1, const Kova_TupleHeading *h2,
                      Kova_ErrorInfo *errInfo)
{
    if (Kova_TupleHeadingEqual(h1, h2)) {
        return 1;
    }
    // On a mismatch the error text is "h1 != h2", built from both headings' texts. Those strings
    // come from ckalloc and are freed once appended.
    char *s1 = Kova_TupleHeadingStringOf(h1);
    char *s2 = Kova_TupleHeadingStringOf(h2);
    Tcl_DString text;
    Tcl_DStringInit(&text);
    Tcl_DStringAppend(&text, s1, -1);
    Tcl_DStringAppend(&text, " != ", -1);
    Tcl_DStringAppend(&text, s2, -1);
    Kova_ErrorInfoSetError(errInfo, KOVA_ERR_HEADING_NOT_EQUAL, Tcl_DStringValue(&text));
    Tcl_DStringFree(&text);
    ckfree(s1);
    ckfree(s2);
    return 0;
}

// Text generation. Attribute names are scanned in both passes (they are
// short); the values' quoting flags are recorded in the scan pass.

namespace
{

// Scans "name value name value" into `flags` (one record per attribute).
int scanPairs(const Kova_Tuple *t, Kova_AttributeValueScanFlags *flags)
{
    int degree = Kova_TupleDegree(t);
    int length = 0;
    for (int i = 0; i < degree; ++i) {
        const Kova_Attribute *attr = t->heading->start[i];
        int nameFlags;
        KOVA_ASSERT(t->values[i] != nullptr);
        // Each name and value is counted with one trailing blank, and the last blank is removed at
        // the end. Names "a" and "b" with values "1" and "2" give 8 - 1 = 7, which is "a 1 b 2".
        // An empty tuple gives 0. The name flags are not kept, so convertPairs scans each name
        // again.
        length += Tcl_ScanElement(attr->name, &nameFlags) + 1;
        length += Kova_AttributeScanValue(attr, t->values[i], &flags[i]) + 1;
    }
    return degree ? length - 1 : 0;
}

int convertPairs(const Kova_Tuple *t, char *dst, const Kova_AttributeValueScanFlags *flags)
{
    int degree = Kova_TupleDegree(t);
    char *p = dst;
    for (int i = 0; i < degree; ++i) {
        const Kova_Attribute *attr = t->heading->start[i];
        int nameFlags;
        // The name is rescanned here because scanPairs did not store its quoting flags.
        Tcl_ScanElement(attr->name, &nameFlags);
        p += Tcl_ConvertElement(attr->name, p, nameFlags);
        *p++ = ' ';
        p += Kova_AttributeConvertValue(attr, t->values[i], p, &flags[i]);
        *p++ = ' ';
    }
    // Drops the trailing blank. An empty tuple writes nothing.
    if (p != dst) {
        --p;
    }
    return int(p - dst);
}

Kova_AttributeValueScanFlags *newValueFlags(int count)
{
    // Returns null for an empty tuple. In that case scanPairs and convertPairs loop zero times and
    // never read the flags.
    if (count <= 0) {
        return nullptr;
    }
    Kova_AttributeValueScanFlags *flags = static_cast<Kova_AttributeValueScanFlags *>(
        Kova_Alloc(size_t(count) * sizeof(Kova_AttributeValueScanFlags)));
    // Zeroed, so that every per-attribute record starts in the same state as the aggregates that
    // stringOf clears.
    memset(flags, 0, size_t(count) * sizeof(Kova_AttributeValueScanFlags));
    return flags;
}

} // namespace

// Exposed to the relation text code, which lays tuples side by side.
int Kova_TupleScanPairs(const Kova_Tuple *t, Kova_AttributeValueScanFlags *flags)
{
    return scanPairs(t, flags);
}

int Kova_TupleConvertPairs(const Kova_Tuple *t, char *dst,
                           const Kova_AttributeValueScanFlags *flags)
{
    return convertPairs(t, dst, flags);
}

int Kova_TupleScanValue(const Kova_Tuple *t, Kova_AttributeValueScanFlags *valueFlags)
{
    // Records the type and attribute count. Kova_TupleConvertValue asserts the count, and uses the
    // nested records when it writes the pairs.
    valueFlags->attrType = Tuple_Type;
    valueFlags->flags.compoundFlags.count = Kova_TupleDegree(t);
    valueFlags->flags.compoundFlags.flags = newValueFlags(Kova_TupleDegree(t));
    // The 2 covers the enclosing braces, so an empty tuple scans to 2, which is "{}".
    return scanPairs(t, valueFlags->flags.compoundFlags.flags) + 2;
}

int Kova_TupleConvertValue(const Kova_Tuple *t, char *dst,
                           const Kova_AttributeValueScanFlags *valueFlags)
{
    KOVA_ASSERT(valueFlags->flags.compoundFlags.count == Kova_TupleDegree(t));
    char *p = dst;
    *p++ = '{';
    p += convertPairs(t, p, valueFlags->flags.compoundFlags.flags);
    *p++ = '}';
    return int(p - dst);
}

int Kova_TupleScan(const Kova_Tuple *t, Kova_AttributeTypeScanFlags *typeFlags,
                   Kova_AttributeValueScanFlags *valueFlags)
{
    // Through Kova_Text::scan, the total is the heading length plus the value length plus 3, for
    // "{", "}" and the blank between the two parts.
    return Kova_Text<Kova_Tuple>::scan(t, Tuple_Type, Kova_TupleScanValue, typeFlags, valueFlags);
}

int Kova_TupleConvert(const Kova_Tuple *t, char *dst, const Kova_AttributeTypeScanFlags *typeFlags,
                      const Kova_AttributeValueScanFlags *valueFlags)
{
    return Kova_Text<Kova_Tuple>::convert(t, Kova_TupleConvertValue, dst, typeFlags, valueFlags);
}

// Runs the scan, then allocates exactly length + 1 bytes, converts, and frees both flag
// aggregates. The caller owns the text.
char *Kova_TupleStringOf(const Kova_Tuple *t)
{
    return Kova_Text<Kova_Tuple>::stringOf(t, Tuple_Type, Kova_TupleScanValue,
                                           Kova_TupleConvertValue);
}

char *Kova_TupleValueStringOf(const Kova_Tuple *t)
{
    return Kova_Text<Kova_Tuple>::valueStringOf(t, Kova_TupleScanValue, Kova_TupleConvertValue);
}
