// Tuple headings: attribute storage with a name map, derivation of new
// headings, order maps, and the heading part of text generation.
#include "kova_tupleheading.h"
#include "kova_joinmap.h"

#include <cstring>

namespace
{

// The name map stores each attribute's offset directly in the hash value, as an integer cast to a
// pointer.
int offsetOfEntry(Tcl_HashEntry *entry)
{
    return int(reinterpret_cast<intptr_t>(Tcl_GetHashValue(entry)));
}

void setEntryOffset(Tcl_HashEntry *entry, int offset)
{
    Tcl_SetHashValue(entry, reinterpret_cast<ClientData>(intptr_t(offset)));
}

// nestDepth keeps the largest depth of any attribute added so far. Storing a shallower attribute
// never lowers it.
void noteDepth(Kova_TupleHeading *h, const Kova_Attribute *attr)
{
    int depth = Kova_AttributeNestDepth(attr);
    if (depth > h->nestDepth) {
        h->nestDepth = depth;
    }
}

// Appends copies of the attributes of `src` that `keep` marks (1) to `dst`,
// recording in `map` (one element per source attribute) the offset each got,
// or -1. Returns false, with DUPLICATE_ATTR recorded, at a name clash.
bool appendMarked(const Kova_TupleHeading *src, const Kova_IntVector *keep, Kova_TupleHeading *dst,
                  Kova_IntVector *map, Kova_ErrorInfo *errInfo)
{
    int i = 0;
    for (Kova_TupleHeadingIter it = src->start; it != src->finish; ++it, ++i) {
        // A nonzero keep element keeps the attribute. A dropped attribute maps to -1.
        if (!keep->fetch(i)) {
            map->store(i, -1);
            continue;
        }
        Kova_Attribute *copy = Kova_AttributeDup(*it);
        Kova_TupleHeadingIter at = Kova_TupleHeadingPushBack(dst, copy);
        // A failed push back returns the end iterator. On a clash, the copies appended before it
        // stay in dst, and the caller deletes dst.
        if (at == Kova_TupleHeadingEnd(dst)) {
            Kova_ErrorInfoSetError(errInfo, KOVA_ERR_DUPLICATE_ATTR, copy->name);
            Kova_AttributeDelete(copy);
            return false;
        }
        map->store(i, int(at - dst->start));
    }
    return true;
}

} // namespace

// Negative capacities become 0. The attribute array follows the record in one allocation, so the
// capacity is fixed at creation. The count starts at zero, so the first holder's reference makes
// it 1.
Kova_TupleHeading *Kova_TupleHeadingNew(int capacity)
{
    if (capacity < 0) {
        capacity = 0;
    }
    Kova_TupleHeading *h = static_cast<Kova_TupleHeading *>(
        Kova_Alloc(sizeof(Kova_TupleHeading) + size_t(capacity) * sizeof(Kova_Attribute *)));
    h->refCount = 0;
    h->start = h->finish = reinterpret_cast<Kova_Attribute **>(h + 1);
    h->endStorage = h->start + capacity;
    // With TCL_STRING_KEYS, Tcl keeps its own copy of each name, so entries do not depend on the
    // attribute's name storage.
    Tcl_InitHashTable(&h->nameMap, TCL_STRING_KEYS);
    h->nestDepth = 0;
    return h;
}

void Kova_TupleHeadingDelete(Kova_TupleHeading *h)
{
    if (!h) {
        return;
    }
    for (Kova_TupleHeadingIter it = h->start; it != h->finish; ++it) {
        // The heading owns its attributes and deletes each one.
        Kova_AttributeDelete(*it);
    }
    Tcl_DeleteHashTable(&h->nameMap);
    Kova_Free(h);
}

void Kova_TupleHeadingReference(Kova_TupleHeading *h)
{
    ++h->refCount;
}

void Kova_TupleHeadingUnreference(Kova_TupleHeading *h)
{
    // A null heading is ignored. The heading is deleted when its last holder lets go.
    if (h && --h->refCount <= 0) {
        Kova_TupleHeadingDelete(h);
    }
}

int Kova_TupleHeadingSize(const Kova_TupleHeading *h)
{
    return int(h->finish - h->start);
}
int Kova_TupleHeadingCapacity(const Kova_TupleHeading *h)
{
    return int(h->endStorage - h->start);
}
int Kova_TupleHeadingEmpty(const Kova_TupleHeading *h)
{
    return h->finish == h->start;
}
Kova_TupleHeadingIter Kova_TupleHeadingBegin(const Kova_TupleHeading *h)
{
    return h->start;
}
Kova_TupleHeadingIter Kova_TupleHeadingEnd(const Kova_TupleHeading *h)
{
    return h->finish;
}
int Kova_TupleHeadingNestDepth(const Kova_TupleHeading *h)
{
    return h->nestDepth;
}

// The largest depth among the listed offsets, or 0 for an empty list. An offset out of range
// panics in Kova_TupleHeadingFetch.
int Kova_TupleHeadingSubsetNestDepth(const Kova_TupleHeading *h, const Kova_IntVector *offsets)
{
    int depth = 0;
    for (const int *p = offsets->begin(); p != offsets->end(); ++p) {
        int attrDepth = Kova_AttributeNestDepth(Kova_TupleHeadingFetch(h, *p));
        if (attrDepth > depth) {
            depth = attrDepth;
        }
    }
    return depth;
}

Kova_Attribute *Kova_TupleHeadingFetch(const Kova_TupleHeading *h, int offset)
{
    if (offset < 0 || offset >= Kova_TupleHeadingSize(h)) {
        Tcl_Panic("Kova_TupleHeadingFetch: out of bounds access at offset \"%d\"", offset);
    }
    return h->start[offset];
}

Kova_TupleHeadingIter Kova_TupleHeadingPushBack(Kova_TupleHeading *h, Kova_Attribute *attr)
{
    // Overflow is fatal, since the storage cannot grow.
    if (h->finish >= h->endStorage) {
        Tcl_Panic("Kova_TupleHeadingPushBack: overflow");
    }
    int isNew;
    Tcl_HashEntry *entry = Tcl_CreateHashEntry(&h->nameMap, attr->name, &isNew);
    // On a name clash the heading is unchanged and finish is returned. The attribute stays with
    // the caller, who must delete it.
    if (!isNew) {
        return h->finish;
    }
    setEntryOffset(entry, int(h->finish - h->start));
    *h->finish = attr;
    noteDepth(h, attr);
    // Returns the new attribute's position, then moves finish past it.
    return h->finish++;
}

Kova_TupleHeadingIter Kova_TupleHeadingStore(Kova_TupleHeading *h, Kova_TupleHeadingIter pos,
                                             Kova_Attribute *attr)
{
    if (pos < h->start || pos >= h->finish) {
        Tcl_Panic("Kova_TupleHeadingStore: out of bounds access at offset \"%d\"",
                  int(pos - h->start));
    }
    // This check runs before anything changes, so a refused store leaves the heading untouched. An
    // attribute cannot be replaced by one with the same name.
    if (Tcl_FindHashEntry(&h->nameMap, attr->name)) {
        return h->finish; // the new name is taken (possibly by this very attribute)
    }
    Kova_Attribute *old = *pos;
    Tcl_HashEntry *oldEntry = Tcl_FindHashEntry(&h->nameMap, old->name);
    if (!oldEntry) {
        Tcl_Panic("Kova_TupleHeadingStore: cannot find attribute name, \"%s\", in hash table",
                  old->name);
    }
    int offset = int(pos - h->start);
    if (offsetOfEntry(oldEntry) != offset) {
        Tcl_Panic("Kova_TupleHeadingStore: inconsistent index, expected %d, got %d", offset,
                  offsetOfEntry(oldEntry));
    }
    // The old name's entry is removed before the new one is made. The old attribute is deleted
    // last, because its name is still used in the lookups above.
    Tcl_DeleteHashEntry(oldEntry);
    int isNew;
    Tcl_HashEntry *entry = Tcl_CreateHashEntry(&h->nameMap, attr->name, &isNew);
    KOVA_ASSERT(isNew);
    setEntryOffset(entry, offset);
    *pos = attr;
    noteDepth(h, attr);
    Kova_AttributeDelete(old);
    return pos;
}

int Kova_TupleHeadingAppend(const Kova_TupleHeading *src, Kova_TupleHeadingIter first,
                            Kova_TupleHeadingIter last, Kova_TupleHeading *dst)
{
    // `first` and `last` may both equal finish, which is an empty range.
    if (first < src->start || first > src->finish) {
        Tcl_Panic("Kova_TupleHeadingAppend: out of bounds access at source offset \"%d\"",
                  int(first - src->start));
    }
    if (last < src->start || last > src->finish) {
        Tcl_Panic("Kova_TupleHeadingAppend: out of bounds access at source offset \"%d\"",
                  int(last - src->start));
    }
    // Capacity is checked for the whole range up front, so no partial overflow can occur.
    if (last > first && dst->endStorage - dst->finish < last - first) {
        Tcl_Panic("Kova_TupleHeadingAppend: overflow of destination");
    }
    for (; first < last; ++first) {
        Kova_Attribute *copy = Kova_AttributeDup(*first);
        // Returns 0 at the first duplicate name. Copies pushed before it remain in dst.
        if (Kova_TupleHeadingPushBack(dst, copy) == dst->finish) {
            Kova_AttributeDelete(copy);
            return 0;
        }
    }
    return 1;
}

Kova_TupleHeadingIter Kova_TupleHeadingFind(const Kova_TupleHeading *h, const char *name)
{
    int offset = Kova_TupleHeadingIndexOf(h, name);
    return offset < 0 ? h->finish : h->start + offset;
}

// Tcl_FindHashEntry takes a non-const table, hence the cast. An unknown name gives -1.
int Kova_TupleHeadingIndexOf(const Kova_TupleHeading *h, const char *name)
{
    Tcl_HashEntry *entry = Tcl_FindHashEntry(const_cast<Tcl_HashTable *>(&h->nameMap), name);
    return entry ? offsetOfEntry(entry) : -1;
}

// Equal size, plus each h1 name found in h2 with an equal attribute. Because names are unique,
// this matches the two headings in any order.
int Kova_TupleHeadingEqual(const Kova_TupleHeading *h1, const Kova_TupleHeading *h2)
{
    if (h1 == h2) {
        return 1;
    }
    if (Kova_TupleHeadingSize(h1) != Kova_TupleHeadingSize(h2)) {
        return 0;
    }
    for (Kova_TupleHeadingIter it = h1->start; it != h1->finish; ++it) {
        int offset = Kova_TupleHeadingIndexOf(h2, (*it)->name);
        if (offset < 0 || !Kova_AttributeEqual(*it, h2->start[offset])) {
            return 0;
        }
    }
    return 1;
}

Kova_TupleHeading *Kova_TupleHeadingDup(const Kova_TupleHeading *h)
{
    return Kova_TupleHeadingExtend(h, 0);
}

// The result has room for `count` more attributes after the copies, to be filled with
// Kova_TupleHeadingPushBack. The append cannot clash, because the source names are already unique.
Kova_TupleHeading *Kova_TupleHeadingExtend(const Kova_TupleHeading *h, int count)
{
    Kova_TupleHeading *d = Kova_TupleHeadingNew(Kova_TupleHeadingSize(h) + count);
    int ok = Kova_TupleHeadingAppend(h, h->start, h->finish, d);
    KOVA_ASSERT(ok);
    return d;
}

Kova_TupleHeading *Kova_TupleHeadingSubset(const Kova_TupleHeading *h,
                                           const Kova_IntVector *offsets)
{
    Kova_TupleHeading *d = Kova_TupleHeadingNew(offsets->size());
    for (const int *p = offsets->begin(); p != offsets->end(); ++p) {
        Kova_Attribute *copy = Kova_AttributeDup(Kova_TupleHeadingFetch(h, *p));
        if (Kova_TupleHeadingPushBack(d, copy) == d->finish) {
            Kova_AttributeDelete(copy); // a repeated offset adds nothing
        }
    }
    return d;
}

// h1's attributes come first, then h2's. A name in both gives null: {a b} with {b c} fails, while
// {a} with {c} gives {a c}.
Kova_TupleHeading *Kova_TupleHeadingUnion(const Kova_TupleHeading *h1, const Kova_TupleHeading *h2)
{
    Kova_TupleHeading *d =
        Kova_TupleHeadingNew(Kova_TupleHeadingSize(h1) + Kova_TupleHeadingSize(h2));
    int ok = Kova_TupleHeadingAppend(h1, h1->start, h1->finish, d);
    KOVA_ASSERT(ok);
    if (!Kova_TupleHeadingAppend(h2, h2->start, h2->finish, d)) {
        Kova_TupleHeadingDelete(d);
        return nullptr;
    }
    return d;
}

// Keeps h1's attributes, in h1's order, that h2 has under the same name with an equal definition.
// A shared name with a differing type is left out.
Kova_TupleHeading *Kova_TupleHeadingIntersect(const Kova_TupleHeading *h1,
                                              const Kova_TupleHeading *h2)
{
    Kova_TupleHeading *d = Kova_TupleHeadingNew(Kova_TupleHeadingSize(h1));
    for (Kova_TupleHeadingIter it = h1->start; it != h1->finish; ++it) {
        int offset = Kova_TupleHeadingIndexOf(h2, (*it)->name);
        if (offset >= 0 && Kova_AttributeEqual(*it, h2->start[offset])) {
            Kova_TupleHeadingPushBack(d, Kova_AttributeDup(*it));
        }
    }
    return d;
}

// The result holds all of h1, followed by the attributes of h2 that keep marks. The capacity
// leaves out the join map's attribute count. attrMap gives each h2 attribute's offset in the
// result, or -1. For example, h1 {a b} and h2 {b c}, with keep marking only c, give {a b c} and
// attrMap {-1, 2}.
Kova_TupleHeading *Kova_TupleHeadingJoin(const Kova_TupleHeading *h1, const Kova_TupleHeading *h2,
                                         Kova_JoinMap *map, Kova_IntVector **attrMap,
                                         Kova_ErrorInfo *errInfo)
{
    int degree2 = Kova_TupleHeadingSize(h2);
    Kova_TupleHeading *d =
        Kova_TupleHeadingNew(Kova_TupleHeadingSize(h1) + degree2 - Kova_JoinMapAttrSize(map));
    int ok = Kova_TupleHeadingAppend(h1, h1->start, h1->finish, d);
    KOVA_ASSERT(ok);
    Kova_IntVector *keep = Kova_JoinMapAttrMap(map, 1, degree2);
    Kova_IntVector *out = Kova_IntVector::filled(degree2, -1);
    bool good = appendMarked(h2, keep, d, out, errInfo);
    delete keep;
    if (!good) {
        delete out;
        Kova_TupleHeadingDelete(d);
        *attrMap = nullptr;
        return nullptr;
    }
    *attrMap = out;
    return d;
}

// Both sides drop their joined attributes, so the capacity subtracts the join count twice. For
// example, with h1 {a b} and h2 {b c}, if both keep vectors leave out b, the result is {a c}, with
// map1 {0, -1} and map2 {-1, 1}. On failure both maps are set to null.
Kova_TupleHeading *Kova_TupleHeadingCompose(const Kova_TupleHeading *h1,
                                            const Kova_TupleHeading *h2, Kova_JoinMap *map,
                                            Kova_IntVector **map1, Kova_IntVector **map2,
                                            Kova_ErrorInfo *errInfo)
{
    int degree1 = Kova_TupleHeadingSize(h1), degree2 = Kova_TupleHeadingSize(h2);
    Kova_TupleHeading *d = Kova_TupleHeadingNew(degree1 + degree2 - 2 * Kova_JoinMapAttrSize(map));
    Kova_IntVector *keep1 = Kova_JoinMapAttrMap(map, 0, degree1);
    Kova_IntVector *keep2 = Kova_JoinMapAttrMap(map, 1, degree2);
    Kova_IntVector *out1 = Kova_IntVector::filled(degree1, -1);
    Kova_IntVector *out2 = Kova_IntVector::filled(degree2, -1);
    bool good =
        appendMarked(h1, keep1, d, out1, errInfo) && appendMarked(h2, keep2, d, out2, errInfo);
    delete keep1;
    delete keep2;
    if (!good) {
        delete out1;
        delete out2;
        Kova_TupleHeadingDelete(d);
        *map1 = *map2 = nullptr;
        return nullptr;
    }
    *map1 = out1;
    *map2 = out2;
    return d;
}

Kova_IntVector *Kova_TupleHeadingNewOrderMap(const Kova_TupleHeading *h1,
                                             const Kova_TupleHeading *h2)
{
    KOVA_DEBUG_ASSERT(Kova_TupleHeadingEqual(h1, h2));
    int degree = Kova_TupleHeadingSize(h1);
    KOVA_ASSERT(degree == Kova_TupleHeadingSize(h2));
    // Null means no reordering is needed: either the heading object is the same, or every
    // attribute already sits at its own offset.
    if (h1 == h2) {
        return nullptr;
    }
    Kova_IntVector *map = Kova_IntVector::filled(degree, -1);
    int inPlace = 0;
    for (int i = 0; i < degree; ++i) {
        int offset = Kova_TupleHeadingIndexOf(h2, h1->start[i]->name);
        KOVA_ASSERT(offset >= 0);
        // map[i] is the offset in h2 of h1's i-th attribute. For example, h1 {a b c} and h2 {c a
        // b} give {1, 2, 0}.
        map->store(i, offset);
        inPlace += offset == i;
    }
    if (inPlace == degree) {
        delete map;
        return nullptr;
    }
    return map;
}

int Kova_TupleHeadingCommonAttributes(const Kova_TupleHeading *h1, const Kova_TupleHeading *h2,
                                      Kova_JoinMap *map)
{
    int count = 0;
    int i = 0;
    for (Kova_TupleHeadingIter it = h1->start; it != h1->finish; ++it, ++i) {
        // An attribute counts as common only if its name and definition both match. With a null
        // map the function only counts.
        int offset = Kova_TupleHeadingIndexOf(h2, (*it)->name);
        if (offset >= 0 && Kova_AttributeEqual(*it, h2->start[offset])) {
            ++count;
            if (map) {
                Kova_JoinMapAddAttrMapping(map, i, offset);
            }
        }
    }
    return count;
}

void Kova_TupleHeadingMapIndices(const Kova_TupleHeading *h1, Kova_IntVector *offsets,
                                 const Kova_TupleHeading *h2)
{
    // Rewrites each offset in place, from its position in h1 to the position of the same name in
    // h2.
    for (int *p = offsets->begin(); p != offsets->end(); ++p) {
        int offset = Kova_TupleHeadingIndexOf(h2, Kova_TupleHeadingFetch(h1, *p)->name);
        KOVA_ASSERT(offset >= 0);
        *p = offset;
    }
}

// "name type name type ..." with one blank between items.
int Kova_TupleHeadingScan(const Kova_TupleHeading *h, Kova_AttributeTypeScanFlags *flags)
{
    int degree = Kova_TupleHeadingSize(h);
    if (flags->attrType == Tcl_Type) {
        flags->attrType = Tuple_Type; // an aggregate owns its nested array
    }
    // The count is recorded even for an empty heading, because Kova_TupleHeadingConvert asserts
    // it.
    flags->flags.compoundFlags.count = degree;
    flags->flags.compoundFlags.flags = nullptr;
    if (degree == 0) {
        return 0;
    }
    Kova_AttributeTypeScanFlags *nested = static_cast<Kova_AttributeTypeScanFlags *>(
        Kova_Alloc(size_t(degree) * sizeof(Kova_AttributeTypeScanFlags)));
    memset(nested, 0, size_t(degree) * sizeof(Kova_AttributeTypeScanFlags));
    flags->flags.compoundFlags.flags = nested;
    int length = 0;
    for (int i = 0; i < degree; ++i) {
        // Each name and type is counted with a trailing blank, and the last one is removed. Names
        // "a" and "b" with types "int" and "string" give 15 - 1 = 14, which is "a int b string".
        // The per-attribute quoting flags go into the nested array for Kova_TupleHeadingConvert.
        length += Kova_AttributeScanName(h->start[i], &nested[i]) + 1;
        length += Kova_AttributeScanType(h->start[i], &nested[i]) + 1;
    }
    return length - 1;
}

int Kova_TupleHeadingConvert(const Kova_TupleHeading *h, char *dst,
                             const Kova_AttributeTypeScanFlags *flags)
{
    int degree = Kova_TupleHeadingSize(h);
    KOVA_ASSERT(flags->flags.compoundFlags.count == degree);
    // These must be the flags from Kova_TupleHeadingScan on this same heading: one nested record
    // per attribute, in the same order.
    const Kova_AttributeTypeScanFlags *nested = flags->flags.compoundFlags.flags;
    char *p = dst;
    for (int i = 0; i < degree; ++i) {
        p += Kova_AttributeConvertName(h->start[i], p, &nested[i]);
        *p++ = ' ';
        p += Kova_AttributeConvertType(h->start[i], p, &nested[i]);
        *p++ = ' ';
    }
    if (p != dst) {
        --p; // no trailing blank
    }
    return int(p - dst);
}

char *Kova_TupleHeadingStringOf(const Kova_TupleHeading *h)
{
    Kova_AttributeTypeScanFlags flags;
    memset(&flags, 0, sizeof(flags));
    // Setting Tuple_Type up front makes the aggregate own its nested array, which the free call
    // below releases. The caller must ckfree the returned text.
    flags.attrType = Tuple_Type;
    int length = Kova_TupleHeadingScan(h, &flags);
    char *text = (char *)ckalloc(length + 1);
    int written = Kova_TupleHeadingConvert(h, text, &flags);
    KOVA_ASSERT(written <= length);
    text[written] = '\0';
    Kova_AttributeTypeScanFlagsFree(&flags);
    return text;
}
