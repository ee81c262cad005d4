// Constraint records, their registry, and the evaluation of the declarative
// kinds with the texts of their violations.
#include "kova_relvar.h"

#include <cstring>

// Indexed as conditional*2 + multiple: "1" is neither, "+" only multiple, "?" only conditional,
// "*" both.
const char *const Kova_CondMultStrings[4] = {"1", "+", "?", "*"};

namespace
{

const char *specWord(int cond, int mult)
{
    // For example, cond 1 and mult 0 give index 2, so "?".
    return Kova_CondMultStrings[(cond ? 2 : 0) + (mult ? 1 : 0)];
}

// Fills the map's tuple pairs (referring position, referred-to position):
// each referring tuple's values of the map's referring attributes are
// looked up in the referred-to relvar's identifier index.
void findJoinTuples(Kova_JoinMap *map, Kova_Relvar *referring, Kova_Relvar *referredTo, int id)
{
    Kova_Relation *from = Kova_RelvarRelation(referring);
    Kova_Relation *to = Kova_RelvarRelation(referredTo);
    // One key tuple over the referred-to heading is reused for every referring tuple; each pass
    // overwrites only the mapped attributes.
    Kova_TupleRef key(Kova_TupleNew(to->heading));
    // Counts alongside the iterator, so each recorded pair names a referring tuple by its position
    // in the relation; errorBlock later indexes the relation by that same position.
    int pos = 0;
    for (Kova_RelationIter it = Kova_RelationBegin(from); it != Kova_RelationEnd(from);
         ++it, ++pos) {
        for (Kova_JoinMapIter a = Kova_JoinMapAttrBegin(map); a != Kova_JoinMapAttrEnd(map); ++a) {
            // m[0] is the attribute offset in the referring heading and m[1] the offset in the
            // referred-to heading.
            Tcl_Obj *v = (*it)->values[a->m[0]];
            // The reference is taken before the key's old value is released, so a slot that
            // already holds this same object is not freed by the decrement.
            Tcl_IncrRefCount(v);
            if (key->values[a->m[1]]) {
                Tcl_DecrRefCount(key->values[a->m[1]]);
            }
            key->values[a->m[1]] = v;
        }
        // A referring tuple with no match adds no pair, so its count stays zero. At most one pair
        // is added per referring tuple, because the identifier index yields a single stored tuple.
        Kova_Tuple *found = Kova_RelvarFindTupleById(referredTo, id, key.get());
        if (found) {
            // The index returns the stored tuple, but the map records positions, so the relation's
            // own index is used to find where that tuple is.
            Kova_RelationIter at = Kova_RelationFind(to, found, nullptr);
            Kova_JoinMapAddTupleMapping(map, pos, int(at - Kova_RelationBegin(to)));
        }
    }
}

void clearTuples(Kova_JoinMap *map)
{
    // Drops only the tuple pairs and keeps the attribute pairs, so the same map can be filled
    // again at the next evaluation. Each evaluator calls this once it has finished counting.
    map->tupleFinish = map->tupleStart;
}

// Appends one block of violations: the header, the relvar, and each listed
// tuple with the message.
void errorBlock(Tcl_DString *msg, const char *header, Kova_Relvar *rv,
                const Kova_IntVector *positions, const char *text)
{
    // An empty list adds nothing, not even the header, so a check that holds leaves msg unchanged.
    if (positions->size() == 0) {
        return;
    }
    Tcl_DStringAppend(msg, header, -1);
    Tcl_DStringAppend(msg, ", in relvar ", -1);
    Tcl_DStringAppend(msg, rv->name, -1);
    Tcl_DStringAppend(msg, "\n", 1);
    Kova_Relation *r = Kova_RelvarRelation(rv);
    for (const int *p = positions->begin(); p != positions->end(); ++p) {
        // The text returned by Kova_TupleValueStringOf is owned here and freed once it has been
        // appended.
        char *tuple = Kova_TupleValueStringOf(Kova_RelationBegin(r)[*p]);
        Tcl_DStringAppend(msg, "tuple ", -1);
        Tcl_DStringAppend(msg, tuple, -1);
        Tcl_DStringAppend(msg, " ", 1);
        Tcl_DStringAppend(msg, text, -1);
        Tcl_DStringAppend(msg, "\n", 1);
        ckfree(tuple);
    }
}

// Checks counts against the flags and appends the two blocks; true when
// both lists are empty.
bool checkCounts(Tcl_DString *msg, const char *header, Kova_Relvar *rv,
                 const Kova_IntVector *counts, int cond, int mult, const char *multText,
                 const char *noneText)
{
    Kova_IntVectorPtr multiple(Kova_IntVector::withCapacity(0));
    Kova_IntVectorPtr none(Kova_IntVector::withCapacity(0));
    int n = counts->size();
    for (int i = 0; i < n; ++i) {
        int c = counts->fetch(i);
        // A count above one fails only when multiplicity is not allowed, and zero fails only when
        // the side is unconditional. The else keeps a position out of both lists. For example, "+"
        // (cond 0, mult 1) with counts {0,2,1} lists position 0 as none and nothing as multiple.
        if (c > 1 && !mult) {
            multiple->pushBack(i);
        } else if (c == 0 && !cond) {
            none->pushBack(i);
        }
    }
    errorBlock(msg, header, rv, multiple.get(), multText);
    errorBlock(msg, header, rv, none.get(), noneText);
    // Both blocks are appended before the result is known, so msg gets every violation and not
    // just the first.
    return multiple->size() == 0 && none->size() == 0;
}

Kova_IntVector *countsOn(Kova_JoinMap *map, int side, Kova_Relvar *rv)
{
    // Makes one zero counter per tuple of rv. Side 0 counts pairs by their referring position and
    // side 1 by their referred-to position, following the order in which findJoinTuples adds
    // pairs. The caller owns the vector.
    Kova_IntVector *counts =
        Kova_IntVector::filled(Kova_RelationCardinality(Kova_RelvarRelation(rv)), 0);
    Kova_JoinMapTupleCounts(map, side, counts);
    return counts;
}

bool evalAssociation(Kova_Constraint *c, Tcl_DString *msg)
{
    Kova_AssociationConstraint *a = c->details.association;
    Tcl_DString header;
    Tcl_DStringInit(&header);
    Tcl_DStringAppend(&header, "for association ", -1);
    Tcl_DStringAppend(&header, c->name, -1);
    Tcl_DStringAppend(&header, "(", 1);
    Tcl_DStringAppend(&header, a->referringRelvar->name, -1);
    Tcl_DStringAppend(&header, " [", -1);
    Tcl_DStringAppend(&header, specWord(a->referringCond, a->referringMult), -1);
    Tcl_DStringAppend(&header, "] ==> [", -1);
    Tcl_DStringAppend(&header, specWord(a->referredToCond, a->referredToMult), -1);
    Tcl_DStringAppend(&header, "] ", -1);
    Tcl_DStringAppend(&header, a->referredToRelvar->name, -1);
    Tcl_DStringAppend(&header, ")", 1);
    // The header is built once and shared by every block this constraint appends.
    findJoinTuples(a->referenceMap, a->referringRelvar, a->referredToRelvar,
                   a->referredToIdentifier);
    // How many referring tuples point at each referred-to tuple is governed by the spec on the
    // referring relvar. With "[1]" there, a referred-to tuple with count 0 or 2 is reported.
    Kova_IntVectorPtr toCounts(countsOn(a->referenceMap, 1, a->referredToRelvar));
    bool ok = checkCounts(msg, Tcl_DStringValue(&header), a->referredToRelvar, toCounts.get(),
                          a->referringCond, a->referringMult, "is referenced by multiple tuples",
                          "is not referenced by any tuple");
    Kova_IntVectorPtr fromCounts(countsOn(a->referenceMap, 0, a->referringRelvar));
    // A referring tuple gets at most one pair, so only the "references no tuple" case can fire
    // here, and only when referredToCond is 0.
    ok = checkCounts(msg, Tcl_DStringValue(&header), a->referringRelvar, fromCounts.get(),
                     a->referredToCond, a->referredToMult, "references multiple tuples",
                     "references no tuple") &&
         ok;
    // Clears the pairs so that the next evaluation starts from an empty map.
    clearTuples(a->referenceMap);
    Tcl_DStringFree(&header);
    return ok;
}

bool evalPartition(Kova_Constraint *c, Tcl_DString *msg)
{
    Kova_PartitionConstraint *p = c->details.partition;
    Tcl_DString header;
    Tcl_DStringInit(&header);
    Tcl_DStringAppend(&header, "for partition ", -1);
    Tcl_DStringAppend(&header, c->name, -1);
    Tcl_DStringAppend(&header, "(", 1);
    Tcl_DStringAppend(&header, p->referredToRelvar->name, -1);
    Tcl_DStringAppend(&header, " is partitioned [", -1);
    for (Kova_PtrVectorIter s = p->subsetReferences->begin(); s != p->subsetReferences->end();
         ++s) {
        Tcl_DStringAppend(&header, static_cast<Kova_SubsetReference *>(*s)->relvar->name, -1);
        Tcl_DStringAppend(&header, " | ", -1);
    }
    // Removes the " | " (three characters) that follows the last subset name.
    Tcl_DStringSetLength(&header, Tcl_DStringLength(&header) - 3);
    Tcl_DStringAppend(&header, "])", -1);
    // These counters are shared across all subsets, so each supertype tuple's count is the total
    // of references from every subset together.
    Kova_IntVectorPtr superCounts(Kova_IntVector::filled(
        Kova_RelationCardinality(Kova_RelvarRelation(p->referredToRelvar)), 0));
    bool ok = true;
    for (Kova_PtrVectorIter s = p->subsetReferences->begin(); s != p->subsetReferences->end();
         ++s) {
        Kova_SubsetReference *ref = static_cast<Kova_SubsetReference *>(*s);
        findJoinTuples(ref->referenceMap, ref->relvar, p->referredToRelvar,
                       p->referredToIdentifier);
        // Each subset tuple adds at most one pair, so fewer pairs than subset tuples means some
        // subset tuple matched no supertype tuple.
        int pairs = Kova_JoinMapTupleCounts(ref->referenceMap, 1, superCounts.get());
        int card = Kova_RelationCardinality(Kova_RelvarRelation(ref->relvar));
        if (pairs != card) {
            // Per-tuple counts are built only in that failing case, to name the subset tuples that
            // have no match.
            Kova_IntVectorPtr subCounts(countsOn(ref->referenceMap, 0, ref->relvar));
            Kova_IntVectorPtr unreferenced(Kova_IntVector::withCapacity(0));
            for (int i = 0; i < card; ++i) {
                if (subCounts->fetch(i) == 0) {
                    unreferenced->pushBack(i);
                }
            }
            errorBlock(msg, Tcl_DStringValue(&header), ref->relvar, unreferenced.get(),
                       "references no tuple");
            ok = false;
        }
        clearTuples(ref->referenceMap);
    }
    // With cond 0 and mult 0, each supertype tuple must be referenced exactly once over all
    // subsets. For example, one tuple referenced from two subsets has count 2 and is reported as
    // referred to by multiple tuples.
    ok = checkCounts(msg, Tcl_DStringValue(&header), p->referredToRelvar, superCounts.get(), 0, 0,
                     "is referred to by multiple tuples", "is not referred to by any tuple") &&
         ok;
    Tcl_DStringFree(&header);
    return ok;
}

bool evalCorrelation(Kova_Constraint *c, Tcl_DString *msg)
{
    Kova_CorrelationConstraint *k = c->details.correlation;
    // The plain correlation text is kept apart from the header because the completeness message
    // below uses it without the "for correlation" prefix.
    Tcl_DString corr;
    Tcl_DStringInit(&corr);
    Tcl_DStringAppend(&corr, c->name, -1);
    Tcl_DStringAppend(&corr, "(", 1);
    Tcl_DStringAppend(&corr, k->aRefToRelvar->name, -1);
    Tcl_DStringAppend(&corr, " <== [", -1);
    Tcl_DStringAppend(&corr, specWord(k->aCond, k->aMult), -1);
    Tcl_DStringAppend(&corr, "] ", -1);
    Tcl_DStringAppend(&corr, k->referringRelvar->name, -1);
    if (k->complete) {
        Tcl_DStringAppend(&corr, " (Complete)", -1);
    }
    Tcl_DStringAppend(&corr, " [", -1);
    Tcl_DStringAppend(&corr, specWord(k->bCond, k->bMult), -1);
    Tcl_DStringAppend(&corr, "] ==> ", -1);
    Tcl_DStringAppend(&corr, k->bRefToRelvar->name, -1);
    Tcl_DStringAppend(&corr, ")", 1);
    Tcl_DString header;
    Tcl_DStringInit(&header);
    Tcl_DStringAppend(&header, "for correlation ", -1);
    Tcl_DStringAppend(&header, Tcl_DStringValue(&corr), -1);
    bool ok = true;
    struct Side {
        Kova_JoinMap *map;
        Kova_Relvar *rv;
        int id, cond, mult;
    } sides[2] = {{k->aReferenceMap, k->aRefToRelvar, k->aIdentifier, k->aCond, k->aMult},
                  {k->bReferenceMap, k->bRefToRelvar, k->bIdentifier, k->bCond, k->bMult}};
    // Each side checks its referred-to tuples against that side's spec. The correlation tuples are
    // checked with 0,0: each must reference exactly one tuple on each side.
    for (const Side &s : sides) {
        findJoinTuples(s.map, k->referringRelvar, s.rv, s.id);
        Kova_IntVectorPtr toCounts(countsOn(s.map, 1, s.rv));
        ok = checkCounts(msg, Tcl_DStringValue(&header), s.rv, toCounts.get(), s.cond, s.mult,
                         "is referenced by multiple tuples", "is not referenced by any tuple") &&
             ok;
        Kova_IntVectorPtr fromCounts(countsOn(s.map, 0, k->referringRelvar));
        ok = checkCounts(msg, Tcl_DStringValue(&header), k->referringRelvar, fromCounts.get(), 0, 0,
                         "references multiple tuples", "references no tuple") &&
             ok;
        clearTuples(s.map);
    }
    if (k->complete) {
        // A complete correlation must hold one tuple per pair of side tuples; for example, sides
        // of 3 and 4 tuples need 12.
        long long corrCard = Kova_RelationCardinality(Kova_RelvarRelation(k->referringRelvar));
        // The product is computed in long long so that large sides do not overflow int; 70000 *
        // 70000 already exceeds a 32-bit int.
        long long product =
            (long long)Kova_RelationCardinality(Kova_RelvarRelation(k->aRefToRelvar)) *
            Kova_RelationCardinality(Kova_RelvarRelation(k->bRefToRelvar));
        if (corrCard != product) {
            Tcl_DStringAppend(msg, "correlation ", -1);
            Tcl_DStringAppend(msg, Tcl_DStringValue(&corr), -1);
            Tcl_DStringAppend(msg, " does not form a complete correlation", -1);
            ok = false;
        }
    }
    Tcl_DStringFree(&header);
    Tcl_DStringFree(&corr);
    return ok;
}

// Removes one occurrence of the constraint from the relvar's vector.
void detach(Kova_Relvar *rv, Kova_Constraint *c)
{
    // Removes only the first entry. ConstraintDelete calls this once per role, so a relvar named
    // in two roles loses one entry per call.
    Kova_PtrVectorIter at = rv->constraints->find(c);
    if (at != rv->constraints->end()) {
        rv->constraints->erase(at, at + 1);
    }
}

} // namespace

Kova_Constraint *Kova_ConstraintNew(Kova_RelvarInfo *info, const char *name, int type)
{
    int isNew;
    Tcl_HashEntry *e = Tcl_CreateHashEntry(&info->constraintTable, name, &isNew);
    // A name already in the table gives null and leaves the existing record untouched.
    if (!isNew) {
        return nullptr;
    }
    size_t len = strlen(name);
    // The name is stored in the same block right after the record, so freeing the record also
    // frees the name.
    Kova_Constraint *c =
        static_cast<Kova_Constraint *>(Kova_Alloc(sizeof(Kova_Constraint) + len + 1));
    c->type = type;
    c->name = reinterpret_cast<char *>(c + 1);
    memcpy(c->name, name, len + 1);
    switch (type) {
    case ConstraintAssociation:
        c->details.association = static_cast<Kova_AssociationConstraint *>(
            Kova_Alloc(sizeof(Kova_AssociationConstraint)));
        // Zeroed so that relvar pointers not yet set stay null; ConstraintDelete tests them before
        // detaching.
        memset(c->details.association, 0, sizeof(Kova_AssociationConstraint));
        break;
    case ConstraintPartition:
        c->details.partition =
            static_cast<Kova_PartitionConstraint *>(Kova_Alloc(sizeof(Kova_PartitionConstraint)));
        memset(c->details.partition, 0, sizeof(Kova_PartitionConstraint));
        c->details.partition->subsetReferences = Kova_PtrVector::withCapacity(2);
        break;
    case ConstraintCorrelation:
        c->details.correlation = static_cast<Kova_CorrelationConstraint *>(
            Kova_Alloc(sizeof(Kova_CorrelationConstraint)));
        memset(c->details.correlation, 0, sizeof(Kova_CorrelationConstraint));
        break;
    // Any type value not handled above makes a procedural record. Here script and path start null,
    // because ConstraintDelete releases them only when they are set.
    default:
        c->details.procedural =
            static_cast<Kova_ProceduralConstraint *>(Kova_Alloc(sizeof(Kova_ProceduralConstraint)));
        c->details.procedural->relvarList = Kova_PtrVector::withCapacity(2);
        c->details.procedural->script = nullptr;
        c->details.procedural->path = nullptr;
        break;
    }
    // The table entry gets its value only once the record is fully built.
    Tcl_SetHashValue(e, c);
    return c;
}

Kova_Constraint *Kova_ConstraintFindByName(Kova_RelvarInfo *info, const char *name)
{
    Tcl_HashEntry *e = Tcl_FindHashEntry(&info->constraintTable, name);
    return e ? static_cast<Kova_Constraint *>(Tcl_GetHashValue(e)) : nullptr;
}

void Kova_ConstraintDelete(Kova_Constraint *c)
{
    switch (c->type) {
    case ConstraintAssociation: {
        Kova_AssociationConstraint *a = c->details.association;
        // These null tests let a record whose relvars were never filled in be deleted without
        // detaching anything.
        if (a->referringRelvar) detach(a->referringRelvar, c);
        if (a->referredToRelvar) detach(a->referredToRelvar, c);
        Kova_JoinMapDelete(a->referenceMap);
        break;
    }
    case ConstraintPartition: {
        Kova_PartitionConstraint *p = c->details.partition;
        if (p->referredToRelvar) detach(p->referredToRelvar, c);
        for (Kova_PtrVectorIter s = p->subsetReferences->begin(); s != p->subsetReferences->end();
             ++s) {
            Kova_SubsetReference *ref = static_cast<Kova_SubsetReference *>(*s);
            if (ref->relvar) detach(ref->relvar, c);
            Kova_JoinMapDelete(ref->referenceMap);
            Kova_Free(ref);
        }
        delete p->subsetReferences;
        break;
    }
    case ConstraintCorrelation: {
        Kova_CorrelationConstraint *k = c->details.correlation;
        if (k->referringRelvar) detach(k->referringRelvar, c);
        if (k->aRefToRelvar) detach(k->aRefToRelvar, c);
        if (k->bRefToRelvar) detach(k->bRefToRelvar, c);
        Kova_JoinMapDelete(k->aReferenceMap);
        Kova_JoinMapDelete(k->bReferenceMap);
        break;
    }
    default: {
        Kova_ProceduralConstraint *p = c->details.procedural;
        for (Kova_PtrVectorIter r = p->relvarList->begin(); r != p->relvarList->end(); ++r) {
            detach(static_cast<Kova_Relvar *>(*r), c);
        }
        delete p->relvarList;
        if (p->script) {
            Tcl_DecrRefCount(p->script);
        }
        if (p->path) {
            Tcl_DecrRefCount(p->path);
        }
        break;
    }
    }
    // The kind-specific block is freed first, then the record together with its name. The table
    // entry is not touched here.
    Kova_Free(c->details.any);
    Kova_Free(c);
}

int Kova_ConstraintDeleteByName(Kova_RelvarInfo *info, const char *name)
{
    Tcl_HashEntry *e = Tcl_FindHashEntry(&info->constraintTable, name);
    if (!e) {
        return 0;
    }
    Kova_Constraint *c = static_cast<Kova_Constraint *>(Tcl_GetHashValue(e));
    // The entry is removed before the record is freed, so the table never points at a freed
    // record.
    Tcl_DeleteHashEntry(e);
    Kova_ConstraintDelete(c);
    return 1;
}

int Kova_RelvarDeclConstraintEval(Kova_Constraint *c, Tcl_DString *msg)
{
    switch (c->type) {
    case ConstraintAssociation:
        return evalAssociation(c, msg);
    case ConstraintPartition:
        return evalPartition(c, msg);
    case ConstraintCorrelation:
        return evalCorrelation(c, msg);
    // Procedural constraints are reported as holding, and msg is left unchanged.
    default:
        return 1;
    }
}
