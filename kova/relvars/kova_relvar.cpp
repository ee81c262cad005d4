// Relvars: registry, records, identifier indexes, the primitive operations
// with their undo records and saved levels. The value type of a relation
// with holes, the transactions and the trace lists are files of their own
// (kova_relvar_holey.cpp, kova_relvar_transaction.cpp,
// kova_relvar_tracelist.cpp).
#include "kova_relvar.h"
#include "kova_relationobj.h"
#include "kova_entry.h"

#include <cstring>

namespace
{

// ---- identifier indexes

size_t idHome(unsigned hash, size_t mask)
{
    return size_t(hash * 0x9E3779B1u) & mask;
}

void idReserve(Kova_RelvarIdentifier *id, size_t count)
{
    if (id->slots != nullptr && 2 * count <= id->mask + 1) {
        return;
    }
    size_t size = 16;
    while (size < 2 * count) {
        size *= 2;
    }
    size_t oldSize = id->slots ? id->mask + 1 : 0;
    Kova_RelvarIdSlot *old = id->slots;
    id->slots = static_cast<Kova_RelvarIdSlot *>(Kova_AllocLarge(size * sizeof(Kova_RelvarIdSlot)));
    memset(id->slots, 0, size * sizeof(Kova_RelvarIdSlot));
    id->mask = size - 1;
    for (size_t i = 0; i < oldSize; ++i) {
        if (old[i].tuple) {
            size_t at = idHome(old[i].hash, id->mask);
            while (id->slots[at].tuple) {
                at = (at + 1) & id->mask;
            }
            id->slots[at] = old[i];
        }
    }
    Kova_Free(old);
}

// An identifier value read once: its hash and, for an identifier of one
// attribute of a numeric type, the value's native word (two values share
// it exactly when they are equal), which is also what the slots keep.
struct IdKey {
    unsigned hash;
    bool hasWord;
    uint64_t word;
};

IdKey idKeyOf(const Kova_RelvarIdentifier *id, const Kova_Tuple *t)
{
    IdKey k{0, false, 0};
    if (id->idAttrs->size() == 1) {
        int at = id->idAttrs->data()[0];
        const Kova_AttrType *type = t->heading->start[at]->type;
        if (type != nullptr && type->nativeKey != nullptr &&
            type->nativeKey(t->values[at], &k.word, &k.hash)) {
            k.hasWord = true;
            return k;
        }
    }
    k.hash = Kova_TupleHashAttr(t, id->idAttrs);
    return k;
}

// The slot holding a tuple with `key`'s identifier values (true), or the
// free slot where it would go (false).
bool idLookup(const Kova_RelvarIdentifier *id, const Kova_Tuple *key, const IdKey &k, size_t *slot)
{
    for (size_t at = idHome(k.hash, id->mask);; at = (at + 1) & id->mask) {
        const Kova_RelvarIdSlot &s = id->slots[at];
        if (!s.tuple) {
            *slot = at;
            return false;
        }
        // The stored tuple itself is often the key (unindexing, re-finding).
        if (s.hash == k.hash &&
            (s.tuple == key ||
             (k.hasWord && s.hasWord
                  ? s.word == k.word
                  : Kova_TupleAttrEqual(key, id->idAttrs, s.tuple, id->idAttrs)))) {
            *slot = at;
            return true;
        }
    }
}

// The slot holding a tuple with `t`'s identifier values (true), trying the
// slot last used before hashing. The index may hold an equal tuple rather
// than `t` itself (the relation was read again from its text); with `same`
// only `t` itself counts.
bool idSlotOf(const Kova_RelvarIdentifier *id, const Kova_Tuple *t, bool same, size_t *slot)
{
    if (id->slots[id->lastSlot].tuple == t) {
        *slot = id->lastSlot;
        return true;
    }
    if (!idLookup(id, t, idKeyOf(id, t), slot) || (same && id->slots[*slot].tuple != t)) {
        return false;
    }
    id->lastSlot = *slot;
    return true;
}

void idRemoveSlot(Kova_RelvarIdentifier *id, size_t hole)
{
    Kova_TupleUnreference(id->slots[hole].tuple);
    for (size_t j = (hole + 1) & id->mask; id->slots[j].tuple; j = (j + 1) & id->mask) {
        size_t home = idHome(id->slots[j].hash, id->mask);
        bool staysPut = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
        if (!staysPut) {
            id->slots[hole] = id->slots[j];
            hole = j;
        }
    }
    id->slots[hole].tuple = nullptr;
    --id->count;
}

void idClear(Kova_RelvarIdentifier *id)
{
    if (!id->slots) {
        return;
    }
    for (size_t i = 0; i <= id->mask; ++i) {
        if (id->slots[i].tuple) {
            Kova_TupleUnreference(id->slots[i].tuple);
            id->slots[i].tuple = nullptr;
        }
    }
    id->count = 0;
}

// Removes the tuple's entries from identifiers [0, upTo).
void idUnindex(Kova_Relvar *rv, const Kova_Tuple *t, int upTo)
{
    for (int i = 0; i < upTo; ++i) {
        Kova_RelvarIdentifier *id = &rv->identifiers[i];
        size_t slot;
        bool found = idSlotOf(id, t, false, &slot);
        KOVA_ASSERT(found);
        idRemoveSlot(id, slot);
    }
}

// Enters the tuple into every identifier index; on a clash removes what it
// entered, records IDENTITY_CONSTRAINT with the tuple text and returns 0.
// `position` is where the tuple stands in the relation, if known. With
// `shown`, a clash with a tuple of equal values throughout is recorded as
// DUPLICATE_TUPLE with the text of `shown`: equal tuples clash on the first
// identifier already, so the identifiers alone keep the relation distinct.
int idIndex(Kova_Relvar *rv, Kova_Tuple *t, Kova_ErrorInfo *errInfo, int position = -1,
            const Kova_Tuple *shown = nullptr)
{
    // Every index has room before the first takes the tuple: a block the
    // heap cannot give fails the whole with nothing entered.
    for (int i = 0; i < rv->idCount; ++i) {
        idReserve(&rv->identifiers[i], size_t(rv->identifiers[i].count) + 1);
    }
    for (int i = 0; i < rv->idCount; ++i) {
        Kova_RelvarIdentifier *id = &rv->identifiers[i];
        IdKey k = idKeyOf(id, t);
        size_t slot;
        if (idLookup(id, t, k, &slot)) {
            bool duplicate = shown && Kova_TupleEqualValues(id->slots[slot].tuple, t);
            idUnindex(rv, t, i);
            if (errInfo) {
                char *text = Kova_TupleStringOf(duplicate ? shown : t);
                Kova_ErrorInfoSetError(
                    errInfo, duplicate ? KOVA_ERR_DUPLICATE_TUPLE : KOVA_ERR_IDENTITY_CONSTRAINT,
                    text);
                ckfree(text);
            }
            return 0;
        }
        Kova_TupleReference(t);
        Kova_RelvarIdSlot &s = id->slots[slot];
        s.hash = k.hash;
        s.position = position;
        s.hasWord = k.hasWord;
        s.tuple = t;
        s.word = k.word;
        id->lastSlot = slot;
        ++id->count;
    }
    return 1;
}

// Whether `a` and `b` have the same values in every identifier.
bool sameIdentifiers(const Kova_Relvar *rv, const Kova_Tuple *a, const Kova_Tuple *b)
{
    for (int i = 0; i < rv->idCount; ++i) {
        const Kova_IntVector *attrs = rv->identifiers[i].idAttrs;
        if (!Kova_TupleAttrEqual(a, attrs, b, attrs)) {
            return false;
        }
    }
    return true;
}

// Puts `t` into the slots holding `old`'s identifier values, which it shares
// in every identifier: the slots keep their hash and word, and nothing can
// clash, as the only stored tuple with those values is the one replaced.
void idReplace(Kova_Relvar *rv, const Kova_Tuple *old, Kova_Tuple *t, int position)
{
    for (int i = 0; i < rv->idCount; ++i) {
        Kova_RelvarIdentifier *id = &rv->identifiers[i];
        size_t slot;
        bool found = idSlotOf(id, old, false, &slot);
        KOVA_ASSERT(found);
        Kova_RelvarIdSlot &s = id->slots[slot];
        Kova_TupleReference(t);
        Kova_TupleUnreference(s.tuple);
        s.tuple = t;
        s.position = position;
        id->lastSlot = slot;
    }
}

void idIndexAll(Kova_Relvar *rv, const Kova_Relation *r)
{
    for (Kova_RelationIter it = Kova_RelationBegin(r); it != Kova_RelationEnd(r); ++it) {
        if (!*it) {
            continue;
        }
        int ok = idIndex(rv, *it, nullptr);
        KOVA_ASSERT(ok);
    }
}

void idClearAll(Kova_Relvar *rv)
{
    for (int i = 0; i < rv->idCount; ++i) {
        idClear(&rv->identifiers[i]);
    }
}

// ---- undo records

void undoFree(Kova_RelvarUndo &u)
{
    Kova_TupleUnreference(u.tuple);
    Kova_TupleUnreference(u.other);
    Kova_RelationDelete(u.relation);
    u.tuple = u.other = nullptr;
    u.relation = nullptr;
}

// Room for one more record in the innermost saved level, made before a
// primitive changes anything, so that logging its change cannot fail.
void undoRoom(Kova_Relvar *rv)
{
    if (rv->transStack->size() == 0) {
        return;
    }
    Kova_RelvarSaved *saved = static_cast<Kova_RelvarSaved *>(rv->transStack->back());
    if (saved->log.size() == saved->log.capacity()) {
        saved->log.reserve(saved->log.capacity() < 8 ? 16 : 2 * saved->log.capacity());
    }
}

// Appends to the innermost saved level (taking references on the tuples),
// or drops the record when no level saves this relvar.
void logUndo(Kova_Relvar *rv, Kova_RelvarUndo u)
{
    if (u.tuple) {
        Kova_TupleReference(u.tuple);
    }
    if (u.other) {
        Kova_TupleReference(u.other);
    }
    if (rv->transStack->size() == 0) {
        undoFree(u);
        return;
    }
    Kova_RelvarSaved *saved = static_cast<Kova_RelvarSaved *>(rv->transStack->back());
    saved->log.pushBack(u);
}

// The value's type follows whether the relation has holes.
void markHoles(Kova_Relvar *rv)
{
    rv->relObj->typePtr = rv->holes > 0 ? &Kova_RelvarHoleyObjType : &Kova_RelationObjType;
}

void installRelation(Kova_Relvar *rv, Kova_Relation *r, int holes)
{
    Tcl_Obj *obj = rv->relObj;
    obj->internalRep.otherValuePtr = r;
    rv->known = r;
    rv->holes = holes;
    rv->layout++;
    markHoles(rv);
    Tcl_InvalidateStringRep(obj);
}

// Removes the tuple at `pos` from the relation: at the end it is dropped,
// elsewhere it leaves a hole.
void removeAt(Kova_Relvar *rv, Kova_Relation *r, Kova_RelationIter pos)
{
    if (pos + 1 == Kova_RelationEnd(r)) {
        Kova_RelationPopBack(r);
        return;
    }
    Kova_RelationReplaceDistinct(r, pos, nullptr);
    rv->holes++;
    markHoles(rv);
}

// The tuple to store for `t`: itself over the relation's heading object,
// otherwise a copy over it (one reference held by the caller's holder).
Kova_Tuple *storedFor(const Kova_Relation *r, Kova_Tuple *t, const Kova_IntVector *orderMap,
                      Kova_TupleRef &holder)
{
    Kova_IntVectorPtr ownMap(orderMap ? nullptr : Kova_RelationStoreMap(r, t));
    const Kova_IntVector *map = orderMap ? orderMap : ownMap.get();
    holder.reset(map ? Kova_TupleDupOrdered(t, r->heading, map) : t);
    return holder.get();
}

// Stores `t` (which must not clash) at `pos`: into the hole there, or
// before the tuple there (the end included).
void storeAt(Kova_Relvar *rv, Kova_Relation *r, int pos, Kova_Tuple *t, bool fill)
{
    Kova_IntVectorPtr map(Kova_RelationStoreMap(r, t));
    int ok = fill ? Kova_RelationFill(r, Kova_RelationBegin(r) + pos, t, map.get())
                  : Kova_RelationInsertAt(r, Kova_RelationBegin(r) + pos, t, map.get());
    KOVA_ASSERT(ok);
    if (fill) {
        rv->holes--;
        markHoles(rv);
    }
    ok = idIndex(rv, Kova_RelationBegin(r)[pos], nullptr);
    KOVA_ASSERT(ok);
}

void applyUndo(Kova_Relvar *rv, Kova_RelvarUndo &u)
{
    Kova_Relation *r = Kova_RelvarRelation(rv);
    switch (u.kind) {
    case KOVA_UNDO_INSERT: {
        Kova_RelationIter pos = Kova_RelationFind(r, u.tuple, nullptr);
        KOVA_ASSERT(pos != Kova_RelationEnd(r));
        idUnindex(rv, *pos, rv->idCount);
        removeAt(rv, r, pos);
        break;
    }
    case KOVA_UNDO_DELETE: {
        int card = Kova_RelationCardinality(r);
        if (u.layout == rv->layout && u.position < card &&
            Kova_RelationBegin(r)[u.position] == nullptr) {
            storeAt(rv, r, u.position, u.tuple, true);
        } else {
            int at = card;
            if (u.other) {
                Kova_RelationIter next = Kova_RelationFind(r, u.other, nullptr);
                KOVA_ASSERT(next != Kova_RelationEnd(r));
                at = int(next - Kova_RelationBegin(r));
            }
            storeAt(rv, r, at, u.tuple, false);
        }
        break;
    }
    case KOVA_UNDO_UPDATE: {
        Kova_RelationIter pos = Kova_RelationFind(r, u.other, nullptr);
        KOVA_ASSERT(pos != Kova_RelationEnd(r));
        idUnindex(rv, *pos, rv->idCount);
        Kova_IntVectorPtr map(Kova_RelationStoreMap(r, u.tuple));
        int ok = Kova_RelationUpdate(r, pos, u.tuple, map.get());
        KOVA_ASSERT(ok);
        ok = idIndex(rv, *pos, nullptr);
        KOVA_ASSERT(ok);
        break;
    }
    case KOVA_UNDO_SET:
        idClearAll(rv);
        Kova_RelationDelete(r);
        installRelation(rv, u.relation, u.position);
        u.relation = nullptr;
        idIndexAll(rv, Kova_RelvarRelation(rv));
        break;
    }
    undoFree(u);
}

void savedFree(Kova_RelvarSaved *saved)
{
    for (Kova_RelvarUndo &u : saved->log) {
        undoFree(u);
    }
    saved->~Kova_RelvarSaved();
    Kova_Free(saved);
}

// Ends a saved level: kept emptied for the relvar's next level (every
// command opens one) unless one is kept already or its log grew large.
void savedRelease(Kova_Relvar *rv, Kova_RelvarSaved *saved)
{
    if (rv->spare != nullptr || saved->log.capacity() > 64) {
        savedFree(saved);
        return;
    }
    for (Kova_RelvarUndo &u : saved->log) {
        undoFree(u);
    }
    saved->log.clear();
    rv->spare = saved;
}

void relvarFreeEntries(Kova_RelvarInfo *info)
{
    Tcl_HashSearch search;
    for (Tcl_HashEntry *e = Tcl_FirstHashEntry(&info->relvarTable, &search); e;
         e = Tcl_NextHashEntry(&search)) {
        Kova_RelvarDelete(info, static_cast<Kova_Relvar *>(Tcl_GetHashValue(e)));
    }
}

} // namespace

// ---- registry

Kova_RelvarInfo *Kova_RelvarNewInfo(const char *name, Tcl_Interp *interp)
{
    Kova_RelvarInfo *info = static_cast<Kova_RelvarInfo *>(Kova_Alloc(sizeof(Kova_RelvarInfo)));
    memset(info, 0, sizeof(*info));
    info->interp = interp;
    info->transactions = Kova_PtrVector::withCapacity(1);
    Tcl_InitHashTable(&info->relvarTable, TCL_STRING_KEYS);
    Tcl_InitHashTable(&info->constraintTable, TCL_STRING_KEYS);
    Tcl_SetAssocData(interp, name, Kova_GuardedInterpDelete<Kova_RelvarDeleteInfo>, info);
    return info;
}

void Kova_RelvarDeleteInfo(ClientData clientData, Tcl_Interp *)
{
    Kova_RelvarInfo *info = static_cast<Kova_RelvarInfo *>(clientData);
    for (Kova_PtrVectorIter it = info->transactions->begin(); it != info->transactions->end();
         ++it) {
        Kova_RelvarDeleteTransaction(static_cast<Kova_RelvarTransaction *>(*it));
    }
    delete info->transactions;
    info->transactions = nullptr;
    if (info->spare) {
        Kova_RelvarDeleteTransaction(info->spare);
    }
    // Constraints first: deleting one edits its relvars' vectors.
    Tcl_HashSearch search;
    for (Tcl_HashEntry *e = Tcl_FirstHashEntry(&info->constraintTable, &search); e;
         e = Tcl_NextHashEntry(&search)) {
        Kova_ConstraintDelete(static_cast<Kova_Constraint *>(Tcl_GetHashValue(e)));
    }
    Tcl_DeleteHashTable(&info->constraintTable);
    relvarFreeEntries(info);
    Tcl_DeleteHashTable(&info->relvarTable);
    Kova_RelvarTraceFreeAll(&info->transactionTraces);
    Kova_Free(info);
}

Kova_Relvar *Kova_RelvarNew(Kova_RelvarInfo *info, const char *name, Kova_TupleHeading *heading,
                            int idCount)
{
    KOVA_ASSERT(idCount >= 1);
    int isNew;
    Tcl_HashEntry *e = Tcl_CreateHashEntry(&info->relvarTable, name, &isNew);
    if (!isNew) {
        return nullptr;
    }
    size_t size = sizeof(Kova_Relvar) + size_t(idCount - 1) * sizeof(Kova_RelvarIdentifier);
    Kova_Relvar *rv = static_cast<Kova_Relvar *>(Kova_Alloc(size));
    memset(rv, 0, size);
    size_t len = strlen(name);
    rv->name = static_cast<char *>(Kova_Alloc(len + 1));
    memcpy(rv->name, name, len + 1);
    rv->relObj = Kova_RelationObjNew(Kova_RelationNew(heading));
    Tcl_IncrRefCount(rv->relObj);
    rv->known = Kova_RelationObjRelation(rv->relObj);
    rv->transStack = Kova_PtrVector::withCapacity(1);
    rv->constraints = Kova_PtrVector::withCapacity(0);
    rv->info = info;
    rv->idCount = idCount;
    Tcl_SetHashValue(e, rv);
    return rv;
}

void Kova_RelvarDelete(Kova_RelvarInfo *info, Kova_Relvar *rv)
{
    if (info->lastFound == rv) {
        info->lastFound = nullptr;
    }
    Tcl_HashEntry *e = Tcl_FindHashEntry(&info->relvarTable, rv->name);
    if (e) {
        Tcl_DeleteHashEntry(e);
    }
    while (rv->transStack->size() > 0) {
        savedFree(static_cast<Kova_RelvarSaved *>(rv->transStack->back()));
        rv->transStack->popBack();
    }
    delete rv->transStack;
    if (rv->spare) {
        savedFree(rv->spare);
    }
    delete rv->constraints;
    Kova_RelvarTraceFreeAll(&rv->traces);
    for (int i = 0; i < rv->idCount; ++i) {
        idClear(&rv->identifiers[i]);
        Kova_Free(rv->identifiers[i].slots);
        delete rv->identifiers[i].idAttrs;
    }
    Tcl_DecrRefCount(rv->relObj);
    Kova_Free(rv->name);
    Kova_Free(rv);
}

Kova_Relvar *Kova_RelvarFind(Kova_RelvarInfo *info, const char *name)
{
    if (info->lastFound && strcmp(info->lastFound->name, name) == 0) {
        return info->lastFound;
    }
    Tcl_HashEntry *e = Tcl_FindHashEntry(&info->relvarTable, name);
    Kova_Relvar *rv = e ? static_cast<Kova_Relvar *>(Tcl_GetHashValue(e)) : nullptr;
    if (rv) {
        info->lastFound = rv;
    }
    return rv;
}

int Kova_RelvarIsTransOnGoing(Kova_RelvarInfo *info)
{
    return info->transactions->size() > 0;
}

Kova_Relation *Kova_RelvarRelation(Kova_Relvar *rv)
{
    const Tcl_ObjType *type = rv->relObj->typePtr;
    KOVA_ASSERT(type == &Kova_RelationObjType || type == &Kova_RelvarHoleyObjType);
    Kova_Relation *r = Kova_RelationObjRelation(rv->relObj);
    if (r != rv->known) {
        // A new relation (a copy, or one read again from the text): it has
        // no holes, and positions may differ from the old one's.
        KOVA_ASSERT(type == &Kova_RelationObjType);
        rv->known = r;
        rv->holes = 0;
        rv->layout++;
    }
    return r;
}

void Kova_RelvarCompact(Kova_Relvar *rv)
{
    Kova_Relation *r = Kova_RelvarRelation(rv);
    if (rv->holes == 0) {
        return;
    }
    Kova_RelationCompact(r);
    rv->holes = 0;
    rv->layout++;
    markHoles(rv);
}

int Kova_RelvarCardinality(Kova_Relvar *rv)
{
    return Kova_RelationCardinality(Kova_RelvarRelation(rv)) - rv->holes;
}

int Kova_RelvarPositionOf(Kova_Relvar *rv, const Kova_Tuple *t)
{
    Kova_Relation *r = Kova_RelvarRelation(rv);
    // The first identifier's slot of this very tuple remembers where it
    // stood; the slot is usually in cache from finding the tuple by its key,
    // which spares a probe of the relation's index. Compaction and rollback
    // move tuples, so the hint is checked, and mended when it was wrong.
    Kova_RelvarIdSlot *hint = nullptr;
    int card = Kova_RelationCardinality(r);
    if (rv->idCount > 0 && t->heading == r->heading && rv->identifiers[0].slots != nullptr) {
        Kova_RelvarIdentifier *id = &rv->identifiers[0];
        size_t slot;
        if (idSlotOf(id, t, true, &slot)) {
            hint = &id->slots[slot];
            if (hint->position >= 0 && hint->position < card &&
                Kova_RelationBegin(r)[hint->position] == t) {
                return hint->position;
            }
        }
    }
    Kova_RelationIter pos = Kova_RelationFind(r, t, nullptr);
    int at = pos == Kova_RelationEnd(r) ? -1 : int(pos - Kova_RelationBegin(r));
    if (hint && at >= 0) {
        hint->position = at;
    }
    return at;
}

// ---- identifiers

void Kova_RelvarIdInit(Kova_Relvar *rv, int id, Kova_IntVector *idAttrs)
{
    Kova_RelvarIdentifier *ident = &rv->identifiers[id];
    ident->idAttrs = idAttrs;
    ident->slots = nullptr;
    ident->mask = 0;
    ident->count = 0;
    ident->lastSlot = 0;
    idReserve(ident, 0);
}

int Kova_RelvarFindIdentifier(const Kova_Relvar *rv, const int *attrs, int count)
{
    // A sorted copy, on the stack for the usual few attributes.
    int n = count;
    int local[8];
    Kova_OpsVector<int> heap;
    int *sorted = local;
    if (n > 8) {
        heap.resize(size_t(n));
        sorted = heap.data();
    }
    for (int i = 0; i < n; ++i) {
        int v = attrs[i], j = i;
        for (; j > 0 && sorted[j - 1] > v; --j) {
            sorted[j] = sorted[j - 1];
        }
        sorted[j] = v;
    }
    for (int i = 0; i < rv->idCount; ++i) {
        const Kova_IntVector *id = rv->identifiers[i].idAttrs;
        if (id->size() == n && memcmp(id->data(), sorted, size_t(n) * sizeof(int)) == 0) {
            return i;
        }
    }
    return -1;
}

Kova_Tuple *Kova_RelvarFindTupleById(const Kova_Relvar *rv, int id, const Kova_Tuple *key)
{
    const Kova_RelvarIdentifier *ident = &rv->identifiers[id];
    size_t slot;
    if (!idLookup(ident, key, idKeyOf(ident, key), &slot)) {
        return nullptr;
    }
    ident->lastSlot = slot;
    return ident->slots[slot].tuple;
}

void Kova_RelvarPrefetchKey(const Kova_Relvar *rv, int id, const Kova_Tuple *key)
{
    const Kova_RelvarIdentifier *ident = &rv->identifiers[id];
    __builtin_prefetch(&ident->slots[idHome(idKeyOf(ident, key).hash, ident->mask)]);
}

void Kova_RelvarPrefetch(Kova_Relvar *rv, const Kova_Tuple *t)
{
    Kova_Relation *r = Kova_RelvarRelation(rv);
    int degree = Kova_TupleDegree(t);
    for (int i = 0; i < degree && i < 8; ++i) {
        __builtin_prefetch(t->values[i]);
    }
    const Kova_RelvarIdentifier *id = &rv->identifiers[0];
    const Kova_RelvarIdSlot &s = id->slots[id->lastSlot];
    if (s.tuple == t && s.position >= 0 && s.position < Kova_RelationCardinality(r)) {
        __builtin_prefetch(Kova_RelationBegin(r) + s.position);
    }
    Kova_RelationPrefetch(r, t);
}

int Kova_RelvarFindById(Kova_Relvar *rv, int id, const Kova_Tuple *key)
{
    Kova_Relation *r = Kova_RelvarRelation(rv);
    Kova_Tuple *t = Kova_RelvarFindTupleById(rv, id, key);
    if (!t) {
        return Kova_RelationCardinality(r);
    }
    Kova_RelationIter pos = Kova_RelationFind(r, t, nullptr);
    KOVA_ASSERT(pos != Kova_RelationEnd(r));
    return int(pos - Kova_RelationBegin(r));
}

void Kova_RelvarIdReindexAll(Kova_Relvar *rv)
{
    idClearAll(rv);
    idIndexAll(rv, Kova_RelvarRelation(rv));
}

// ---- primitives

int Kova_RelvarInsertTuple(Kova_Relvar *rv, Kova_Tuple *t, const Kova_IntVector *orderMap,
                           Kova_ErrorInfo *errInfo)
{
    // The identifiers find any clash, an equal tuple among them, so the
    // relation takes the tuple without a lookup of its own.
    Kova_Relation *r = Kova_RelvarRelation(rv);
    undoRoom(rv);
    Kova_RelationReserveOne(r);
    Kova_TupleRef holder;
    Kova_Tuple *stored = storedFor(r, t, orderMap, holder);
    if (!idIndex(rv, stored, errInfo, Kova_RelationCardinality(r), t)) {
        return 0;
    }
    Kova_RelationPushDistinct(r, stored);
    Kova_RelationIter pos = Kova_RelationEnd(r) - 1;
    Tcl_InvalidateStringRep(rv->relObj);
    logUndo(rv, Kova_RelvarUndo{KOVA_UNDO_INSERT, 0, 0, *pos, nullptr, nullptr});
    return 1;
}

void Kova_RelvarDeleteTuple(Kova_Relvar *rv, int position)
{
    Kova_Relation *r = Kova_RelvarRelation(rv);
    KOVA_ASSERT(position >= 0 && position < Kova_RelationCardinality(r));
    undoRoom(rv);
    Kova_RelationIter pos = Kova_RelationBegin(r) + position;
    Kova_Tuple *t = *pos;
    KOVA_ASSERT(t != nullptr);
    Kova_RelationIter next = pos + 1;
    while (next != Kova_RelationEnd(r) && *next == nullptr) {
        ++next;
    }
    logUndo(rv, Kova_RelvarUndo{KOVA_UNDO_DELETE, position, rv->layout, t,
                                next == Kova_RelationEnd(r) ? nullptr : *next, nullptr}); // holds t
    idUnindex(rv, t, rv->idCount);
    removeAt(rv, r, pos);
    Tcl_InvalidateStringRep(rv->relObj);
}

int Kova_RelvarUpdateTuple(Kova_Relvar *rv, int position, Kova_Tuple *t,
                           const Kova_IntVector *orderMap, Kova_ErrorInfo *errInfo)
{
    Kova_Relation *r = Kova_RelvarRelation(rv);
    KOVA_ASSERT(position >= 0 && position < Kova_RelationCardinality(r));
    undoRoom(rv);
    Kova_RelationIter pos = Kova_RelationBegin(r) + position;
    Kova_TupleRef old(*pos);
    Kova_TupleRef holder;
    Kova_Tuple *stored = storedFor(r, t, orderMap, holder);
    if (sameIdentifiers(rv, old.get(), stored)) {
        idReplace(rv, old.get(), stored, position);
    } else {
        // Out of the identifiers while the replacement is entered, so that
        // a replacement equal to the old tuple is stored.
        idUnindex(rv, old.get(), rv->idCount);
        if (!idIndex(rv, stored, errInfo, position, t)) {
            int ok = idIndex(rv, old.get(), nullptr, position);
            KOVA_ASSERT(ok);
            return 0;
        }
    }
    Kova_RelationReplaceDistinct(r, pos, stored);
    Tcl_InvalidateStringRep(rv->relObj);
    logUndo(rv, Kova_RelvarUndo{KOVA_UNDO_UPDATE, 0, 0, old.get(), *pos, nullptr});
    return 1;
}

int Kova_RelvarSetRelation(Kova_Relvar *rv, const Kova_Relation *src, Kova_ErrorInfo *errInfo)
{
    Kova_Relation *cur = Kova_RelvarRelation(rv);
    Kova_RelationPtr fresh;
    Kova_IntVectorPtr map(Kova_TupleHeadingNewOrderMap(cur->heading, src->heading));
    if (!map) {
        fresh.reset(Kova_RelationShallowCopy(src));
    } else {
        fresh.reset(Kova_RelationNew(cur->heading));
        Kova_RelationReserve(fresh.get(), Kova_RelationCardinality(src));
        for (Kova_RelationIter it = Kova_RelationBegin(src); it != Kova_RelationEnd(src); ++it) {
            int added = Kova_RelationPushBack(fresh.get(), *it, map.get());
            KOVA_ASSERT(added);
        }
    }
    // Room first: past this point nothing is allocated in large blocks.
    undoRoom(rv);
    size_t card = size_t(Kova_RelationCardinality(fresh.get()));
    for (int i = 0; i < rv->idCount; ++i) {
        Kova_RelvarIdentifier *id = &rv->identifiers[i];
        idReserve(id, card > size_t(id->count) ? card : size_t(id->count));
    }
    idClearAll(rv);
    for (Kova_RelationIter it = Kova_RelationBegin(fresh.get());
         it != Kova_RelationEnd(fresh.get()); ++it) {
        if (!idIndex(rv, *it, errInfo)) {
            idClearAll(rv);
            idIndexAll(rv, cur);
            return 0;
        }
    }
    int oldHoles = rv->holes;
    installRelation(rv, fresh.release(), 0);
    logUndo(rv, Kova_RelvarUndo{KOVA_UNDO_SET, oldHoles, 0, nullptr, nullptr, cur});
    return 1;
}

// ---- saved levels

void Kova_RelvarPushSaved(Kova_Relvar *rv)
{
    Kova_RelvarSaved *saved = rv->spare;
    if (saved) {
        rv->spare = nullptr;
    } else {
        saved = new (Kova_Alloc(sizeof(Kova_RelvarSaved))) Kova_RelvarSaved();
    }
    try {
        rv->transStack->pushBack(saved);
    } catch (const Kova_NoMemory &) {
        savedFree(saved);
        throw;
    }
}

void Kova_RelvarRestorePrev(Kova_Relvar *rv)
{
    KOVA_ASSERT(rv->transStack->size() > 0);
    Kova_RelvarSaved *saved = static_cast<Kova_RelvarSaved *>(rv->transStack->back());
    rv->transStack->popBack();
    for (int i = saved->log.size(); i-- > 0;) {
        applyUndo(rv, saved->log[i]);
    }
    saved->log.clear();
    savedRelease(rv, saved);
    Tcl_InvalidateStringRep(rv->relObj);
}

void Kova_RelvarDiscardPrev(Kova_Relvar *rv)
{
    KOVA_ASSERT(rv->transStack->size() > 0);
    Kova_RelvarSaved *saved = static_cast<Kova_RelvarSaved *>(rv->transStack->back());
    rv->transStack->popBack();
    // An enclosing level that saved this relvar must undo these changes too.
    if (rv->transStack->size() > 0) {
        Kova_RelvarSaved *below = static_cast<Kova_RelvarSaved *>(rv->transStack->back());
        saved->log.copyTo(saved->log.begin(), saved->log.end(), &below->log, below->log.end());
        saved->log.clear();
    }
    savedRelease(rv, saved);
}
