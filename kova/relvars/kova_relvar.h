// Relvars: the per-interpreter registry, the relvar record with its
// identifiers and their indexes, the transaction records, the constraint
// records, and the primitive operations on a relvar's tuples. Each primitive
// either completes or leaves the relation and the indexes as they were, and
// records in the innermost saved level how to undo itself.
#ifndef KOVA_RELVAR_H
#define KOVA_RELVAR_H

#include <cstdint>
#include <tcl.h>
#include "kova_raii.h"
#include "kova_relation_ops_index.h"

struct Kova_Constraint;

// A command prefix of a variable or transaction trace; lists newest first.
struct Kova_TraceInfo {
    Kova_TraceInfo *next;
    int flags;        // operation bits; 32 for a transaction trace
    Tcl_Obj *command; // one reference held
};

enum {
    KOVA_TRACEOP_DELETE = 1,
    KOVA_TRACEOP_INSERT = 2,
    KOVA_TRACEOP_SET = 4,
    KOVA_TRACEOP_UNSET = 8,
    KOVA_TRACEOP_UPDATE = 16,
    KOVA_TRACEOP_EVAL = 32,
    KOVA_TRACEOP_SUSPENDED = 64,
};

// One identifier: attribute offsets (ascending) and a flat open-addressing
// index over the identifier values. Each slot holds the hash and a tuple
// with the key values (one reference held); a tuple's position is found
// through the relation's own index, so deleting a tuple re-indexes nothing.
struct Kova_RelvarIdSlot {
    unsigned hash;
    int position : 31; // where the tuple was last seen in the relation (-1: not known);
                       // only a hint, checked against the relation before use
    unsigned hasWord : 1;
    Kova_Tuple *tuple; // null when free
    // For an identifier of one numeric attribute, the value's native word
    // (when it has one): a probe compares words without reaching the
    // stored tuple's value.
    uint64_t word;
};
struct Kova_RelvarIdentifier {
    Kova_IntVector *idAttrs;
    Kova_RelvarIdSlot *slots;
    size_t mask;
    int count;
    // The slot last found or filled: a command finds its tuple by key and
    // then again to position, unindex or re-index it. Only a hint, checked
    // against the tuple pointer before use (slots move).
    mutable size_t lastSlot;
};

// How to undo one primitive. Tuples are found again by value, so the
// records stay valid when the relation is compacted or read again from its
// text; only a deleted tuple's hole is remembered by position, together
// with the layout it belongs to.
enum Kova_RelvarUndoKind { KOVA_UNDO_INSERT, KOVA_UNDO_DELETE, KOVA_UNDO_UPDATE, KOVA_UNDO_SET };
struct Kova_RelvarUndo {
    int kind;
    int position;            // DELETE: the hole; SET: the holes of `relation`
    unsigned layout;         // DELETE: the relvar's layout when it was made
    Kova_Tuple *tuple;       // INSERT: inserted; DELETE: deleted; UPDATE: old (reference held)
    Kova_Tuple *other;       // DELETE: the next tuple, or null; UPDATE: new (reference held)
    Kova_Relation *relation; // SET: the value replaced (owned)
};
// The saved state of one transaction level that changed a relvar: the
// primitives done since, undone in reverse order on rollback. Restoring
// this way costs the changes made, not the size of the relvar.
struct Kova_RelvarSaved {
    Kova_Vector<Kova_RelvarUndo> log;
};

struct Kova_RelvarInfo;

struct Kova_Relvar {
    char *name;                  // fully qualified
    Tcl_Obj *relObj;             // one reference held
    Kova_PtrVector *transStack;  // of Kova_RelvarSaved, one per level that changed it
    Kova_PtrVector *constraints; // of Kova_Constraint, creation order
    Kova_TraceInfo *traces;
    int modifying;
    int traceOp;
    int varGone; // the script unset the mirrored variable
    // Deleting leaves a hole (a null) in the relation instead of moving the
    // tuples after it; while there are holes the value carries the type
    // Kova_RelvarHoleyObjType, so no other code ever sees one, and it is
    // compacted before a script can read it. `layout` changes whenever
    // positions may have moved (compaction, a new relation).
    int holes;
    unsigned layout;
    Kova_Relation *known;    // the relation `holes` and `layout` describe
    Kova_RelvarSaved *spare; // an emptied saved level kept for the next command
    Kova_RelvarInfo *info;
    int idCount;
    Kova_RelvarIdentifier identifiers[1]; // idCount entries
};

struct Kova_RelvarTransaction {
    int isSingleCommand;
    Kova_PtrVector *modifiedRelvars;
};

struct Kova_RelvarInfo {
    Tcl_Interp *interp;
    Kova_PtrVector *transactions;
    Tcl_HashTable relvarTable;
    Tcl_HashTable constraintTable;
    Kova_TraceInfo *transactionTraces;
    Kova_RelvarTransaction *spare; // a freed transaction record kept for the next one
    Kova_Relvar *lastFound;        // the relvar last found by name (commands repeat names)
    int evaluating;                // constraints of an ending transaction are being evaluated
    int changing;                  // modifying subcommands under way
};

// ---- constraints

enum Kova_ConstraintType {
    ConstraintAssociation,
    ConstraintPartition,
    ConstraintCorrelation,
    ConstraintProcedural,
};

struct Kova_AssociationConstraint {
    Kova_Relvar *referringRelvar;
    int referringCond, referringMult;
    Kova_Relvar *referredToRelvar;
    int referredToCond, referredToMult;
    int referredToIdentifier;
    Kova_JoinMap *referenceMap;
};
struct Kova_SubsetReference {
    Kova_Relvar *relvar;
    Kova_JoinMap *referenceMap;
};
struct Kova_PartitionConstraint {
    Kova_Relvar *referredToRelvar;
    int referredToIdentifier;
    Kova_PtrVector *subsetReferences; // of Kova_SubsetReference
};
struct Kova_CorrelationConstraint {
    Kova_Relvar *referringRelvar;
    Kova_Relvar *aRefToRelvar;
    int aCond, aMult, aIdentifier;
    Kova_JoinMap *aReferenceMap;
    Kova_Relvar *bRefToRelvar;
    int bCond, bMult, bIdentifier;
    Kova_JoinMap *bReferenceMap;
    int complete;
};
struct Kova_ProceduralConstraint {
    Kova_PtrVector *relvarList;
    Tcl_Obj *script;
    Tcl_Obj *path; // the file the script is written in, or null
    int line;      // and its line there
};

struct Kova_Constraint {
    int type;
    char *name; // stored right after the record
    union {
        Kova_AssociationConstraint *association;
        Kova_PartitionConstraint *partition;
        Kova_CorrelationConstraint *correlation;
        Kova_ProceduralConstraint *procedural;
        void *any;
    } details;
};

// ---- registry and records

Kova_RelvarInfo *Kova_RelvarNewInfo(const char *name, Tcl_Interp *interp);
void Kova_RelvarDeleteInfo(ClientData info, Tcl_Interp *interp);
Kova_Relvar *Kova_RelvarNew(Kova_RelvarInfo *info, const char *name, Kova_TupleHeading *heading,
                            int idCount);
void Kova_RelvarDelete(Kova_RelvarInfo *info, Kova_Relvar *rv);
Kova_Relvar *Kova_RelvarFind(Kova_RelvarInfo *info, const char *name);
int Kova_RelvarIsTransOnGoing(Kova_RelvarInfo *info);

// The relvar's relation (which may hold holes); the value must have been
// converted.
Kova_Relation *Kova_RelvarRelation(Kova_Relvar *rv);
// The value type of a relvar relation with holes.
extern const Tcl_ObjType Kova_RelvarHoleyObjType;
// Closes the holes of the relvar's relation.
void Kova_RelvarCompact(Kova_Relvar *rv);
// The number of tuples (holes left out).
int Kova_RelvarCardinality(Kova_Relvar *rv);

// Identifiers.
void Kova_RelvarIdInit(Kova_Relvar *rv, int id, Kova_IntVector *idAttrs); // takes idAttrs
// The identifier made of the `count` attribute offsets at `attrs` (in any
// order), or -1.
int Kova_RelvarFindIdentifier(const Kova_Relvar *rv, const int *attrs, int count);
// The stored tuple whose values of identifier `id` equal those of `key`, or null.
Kova_Tuple *Kova_RelvarFindTupleById(const Kova_Relvar *rv, int id, const Kova_Tuple *key);
// Starts loading the slot where a lookup of `key` in identifier `id` will
// begin, for a lookup a little later.
void Kova_RelvarPrefetchKey(const Kova_Relvar *rv, int id, const Kova_Tuple *key);
// Starts loading what changing or deleting the stored tuple `t` will read
// (its values, its place in the relation and in the relation's index), so
// that the memory waits overlap instead of following one another.
void Kova_RelvarPrefetch(Kova_Relvar *rv, const Kova_Tuple *t);
// The position of that tuple, or the relation's end.
int Kova_RelvarFindById(Kova_Relvar *rv, int id, const Kova_Tuple *key);
// Rebuilds every identifier index over the current relation (used after the
// value was replaced from outside the primitives).
void Kova_RelvarIdReindexAll(Kova_Relvar *rv);

// Primitives. Tuples passed in must be over headings equal to the
// relvar's; order maps go from the relation's heading to the tuple's.
// 1 on success; 0 with DUPLICATE_TUPLE or IDENTITY_CONSTRAINT recorded.
int Kova_RelvarInsertTuple(Kova_Relvar *rv, Kova_Tuple *t, const Kova_IntVector *orderMap,
                           Kova_ErrorInfo *errInfo);
void Kova_RelvarDeleteTuple(Kova_Relvar *rv, int position);
// The position of a tuple equal to `t`, or -1.
int Kova_RelvarPositionOf(Kova_Relvar *rv, const Kova_Tuple *t);
int Kova_RelvarUpdateTuple(Kova_Relvar *rv, int position, Kova_Tuple *t,
                           const Kova_IntVector *orderMap, Kova_ErrorInfo *errInfo);
// Replaces the whole value with the tuples of `r` (headings equal), which
// is left untouched.
int Kova_RelvarSetRelation(Kova_Relvar *rv, const Kova_Relation *r, Kova_ErrorInfo *errInfo);

// Saved levels (transactions).
void Kova_RelvarPushSaved(Kova_Relvar *rv);
void Kova_RelvarRestorePrev(Kova_Relvar *rv);
void Kova_RelvarDiscardPrev(Kova_Relvar *rv);

// Transactions.
Kova_RelvarTransaction *Kova_RelvarNewTransaction(int isSingleCommand);
void Kova_RelvarDeleteTransaction(Kova_RelvarTransaction *t);
void Kova_RelvarStartTransaction(Kova_RelvarInfo *info, int isSingleCommand);
// Pops and frees (or keeps for reuse) the innermost transaction.
void Kova_RelvarPopTransaction(Kova_RelvarInfo *info);
Kova_RelvarTransaction *Kova_RelvarInnerTransaction(Kova_RelvarInfo *info);
int Kova_RelvarTransModifiedRelvar(Kova_RelvarInfo *info, Kova_Relvar *rv);
int Kova_RelvarStartCommand(Kova_RelvarInfo *info, Kova_Relvar *rv);

// Traces.
void Kova_RelvarTraceAdd(Kova_TraceInfo **list, int flags, Tcl_Obj *command);
int Kova_RelvarTraceRemove(Kova_TraceInfo **list, int flags, Tcl_Obj *command);
void Kova_RelvarTraceFreeAll(Kova_TraceInfo **list);

// Constraints.
extern const char *const Kova_CondMultStrings[4];
Kova_Constraint *Kova_ConstraintNew(Kova_RelvarInfo *info, const char *name, int type);
Kova_Constraint *Kova_ConstraintFindByName(Kova_RelvarInfo *info, const char *name);
void Kova_ConstraintDelete(Kova_Constraint *c);
int Kova_ConstraintDeleteByName(Kova_RelvarInfo *info, const char *name);
// True when the declarative constraint holds; otherwise false with the
// violation text appended to `msg`.
int Kova_RelvarDeclConstraintEval(Kova_Constraint *c, Tcl_DString *msg);

#endif
