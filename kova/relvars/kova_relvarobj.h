// The Tcl-facing side of relvars: names, the mirrored variable and its
// trace, copy-on-shared, key tuples, creation and deletion, ending changes
// and transactions, variable and transaction traces, and constraint
// creation, evaluation and introspection.
#ifndef KOVA_RELVAROBJ_H
#define KOVA_RELVAROBJ_H

#include <tcl.h>
#include "kova_relationobj.h"
#include "kova_relvar.h"
#include "kova_tupleobj.h"

// ---- names and records
int relvarNameIsAbsName(const char *name);
void relvarResolveName(Tcl_Interp *interp, const char *name, Tcl_DString *resolved);
// The relvar, or null with UNKNOWN_NAME reported (subcommand "NONE").
Kova_Relvar *Kova_RelvarObjFindRelvar(Tcl_Interp *interp, Kova_RelvarInfo *info, const char *name);
// Converts the relvar's value to a relation (after a script made it
// something else); TCL_ERROR with Tcl's message.
int Kova_RelvarObjConvert(Tcl_Interp *interp, Kova_Relvar *rv);
// The relvar found and converted, or null with the error reported.
Kova_Relvar *Kova_RelvarObjLookup(Tcl_Interp *interp, Kova_RelvarInfo *info, Tcl_Obj *name);
int Kova_RelvarObjCopyOnShared(Tcl_Interp *interp, Kova_RelvarInfo *info, Kova_Relvar *rv);
// A key tuple over a relvar's heading for the lookups of one command: the
// values of the pairs given (the other attributes null), in the record
// itself for headings of up to eight attributes, so that a key costs no
// allocation. Only looked at, never stored or referenced.
class Kova_RelvarKey
{
public:
    Kova_RelvarKey() = default;
    ~Kova_RelvarKey();
    Kova_RelvarKey(const Kova_RelvarKey &) = delete;
    Kova_RelvarKey &operator=(const Kova_RelvarKey &) = delete;

    // Fills the key from name-value pairs; *id receives the identifier they
    // make. False with the error reported (BAD_PAIRS_LIST, UNKNOWN_ATTR,
    // BAD_VALUE, NOT_AN_IDENTIFIER).
    bool fill(Tcl_Interp *interp, Kova_Relvar *rv, int objc, Tcl_Obj *const objv[], int *id,
              Kova_ErrorInfo *errInfo);
    const Kova_Tuple *get() const { return tuple_; }

private:
    Kova_Tuple *tuple_ = nullptr;
    Kova_Tuple local_{};
    Tcl_Obj *localValues_[8] = {};
    Kova_Tuple *heap_ = nullptr; // a tuple of its own for wider headings
};
int Kova_RelvarObjNew(Tcl_Interp *interp, Kova_RelvarInfo *info, Tcl_Obj *name,
                      Kova_TupleHeading *heading, int idCount, Tcl_Obj *const idObjs[],
                      Kova_ErrorInfo *errInfo);
int Kova_RelvarObjDelete(Tcl_Interp *interp, Kova_RelvarInfo *info, Tcl_Obj *name);

// ---- changes and transactions
int Kova_RelvarObjEndCmd(Tcl_Interp *interp, Kova_RelvarInfo *info, int failed);
int Kova_RelvarObjEndTrans(Tcl_Interp *interp, Kova_RelvarInfo *info, int failed);
// Restores the saved value of the top level, keeping any value object that
// a script holds as it is.
void Kova_RelvarObjRestorePrev(Tcl_Interp *interp, Kova_RelvarInfo *info, Kova_Relvar *rv);

// ---- traces
int Kova_RelvarObjDecodeTraceOps(Tcl_Interp *interp, Tcl_Obj *list, int *flags);
Tcl_Obj *Kova_RelvarObjEncodeTraceFlag(int flags);
// True when traces of `op` would run now (some are set and none is running).
int Kova_RelvarObjHasTraces(const Kova_Relvar *rv, int op);
// The value after the relvar's traces of `op` ran (a new reference), or
// null with the callback's error in the interpreter. `type` converts each
// callback's result when given. Runs nothing when traces are off.
Tcl_Obj *Kova_RelvarObjExecTraces(Tcl_Interp *interp, Kova_Relvar *rv, int op,
                                  const Tcl_ObjType *type, Tcl_Obj *value, Tcl_Obj *newValue);
void Kova_RelvarObjExecUnsetTraces(Tcl_Interp *interp, Kova_Relvar *rv);
void Kova_RelvarObjExecEvalTraces(Tcl_Interp *interp, Kova_RelvarInfo *info, int begin, int depth);
// Tuple steps with traces.
// The stored tuple (held by the relation), or null with the error reported.
Kova_Tuple *Kova_RelvarObjInsertTuple(Tcl_Interp *interp, Kova_Relvar *rv, Tcl_Obj *nameValueList,
                                      Kova_ErrorInfo *errInfo);
// The update steps replace the relvar's tuple equal to `old` (found again
// after every script, since scripts may move positions); `stored` receives
// the tuple that took its place.
int Kova_RelvarObjUpdateTuple(Tcl_Interp *interp, Kova_Relvar *rv, Kova_Tuple *old, Tcl_Obj *script,
                              Kova_Relation *result, Kova_ErrorInfo *errInfo, Kova_Tuple **stored);
int Kova_RelvarObjTraceUpdate(Tcl_Interp *interp, Kova_Relvar *rv, Kova_Tuple *old,
                              Tcl_Obj *newTuple, Kova_Relation *result, Kova_ErrorInfo *errInfo,
                              Kova_Tuple **stored);
// A set-trace run and whole-value replacement; `value` must be a relation.
int Kova_RelvarObjSetWithTraces(Tcl_Interp *interp, Kova_Relvar *rv, Tcl_Obj *value,
                                Kova_ErrorInfo *errInfo);

// ---- constraints
Kova_Constraint *Kova_RelvarObjFindConstraint(Tcl_Interp *interp, Kova_RelvarInfo *info,
                                              const char *name);
int Kova_RelvarObjCreateAssoc(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
                              Kova_RelvarInfo *info);
int Kova_RelvarObjCreatePartition(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
                                  Kova_RelvarInfo *info);
int Kova_RelvarObjCreateCorrelation(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
                                    Kova_RelvarInfo *info);
int Kova_RelvarObjCreateProcedural(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
                                   Kova_RelvarInfo *info);
// True when the constraint holds; otherwise false with the violation text
// (or the script's error) as the interpreter result.
int relvarObjConstraintEval(Tcl_Interp *interp, Kova_Constraint *c);
int Kova_RelvarObjConstraintDelete(Tcl_Interp *interp, Tcl_Obj *name, Kova_RelvarInfo *info);
int Kova_RelvarObjConstraintInfo(Tcl_Interp *interp, Tcl_Obj *name, Kova_RelvarInfo *info);
int Kova_RelvarObjConstraintNames(Tcl_Interp *interp, const char *pattern, Kova_RelvarInfo *info);
int Kova_RelvarObjConstraintMember(Tcl_Interp *interp, Tcl_Obj *name, Kova_RelvarInfo *info);
int Kova_RelvarObjConstraintPath(Tcl_Interp *interp, Tcl_Obj *name, Kova_RelvarInfo *info);

// The relvar command.
int Kova_RelvarCmd(ClientData clientData, Tcl_Interp *interp, int objc,
                   Tcl_Obj *const objv[]) noexcept;

#endif
