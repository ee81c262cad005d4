// The relation command: its subcommand handlers and the helpers they share.
#ifndef KOVA_RELATIONCMD_H
#define KOVA_RELATIONCMD_H

#include <tcl.h>
#include "kova_dispatch.h"
#include "kova_raii.h"
#include "kova_relationobj.h"
#include "kova_tupleobj.h"
#include "kova_relation_ops.h"
#include "kova_relation_ops_index.h"

// Converts a word to a relation (reported under "setfromany" on failure).
Kova_Relation *Kova_RelationCmdGetRelation(Tcl_Interp *interp, Tcl_Obj *obj);
// Sets a new relation value as the result and returns TCL_OK.
int Kova_RelationCmdSetResult(Tcl_Interp *interp, Kova_Relation *r);
// The usage error of the subcommand in objv[1], with its syntax from the table.
int Kova_RelationCmdWrongArgs(Tcl_Interp *interp, Tcl_Obj *const objv[]);
// Reports the error record and returns TCL_ERROR.
int Kova_RelationCmdError(Tcl_Interp *interp, Kova_ErrorInfo *errInfo);
// A word to parse as a list or index without disturbing a relation value:
// a value that holds a relation is parsed from a fresh copy of its text, so
// the relation another argument points into stays alive.
Tcl_Obj *Kova_RelationCmdSafeWord(Tcl_Obj *obj, Kova_ObjRef &holder);
// The offsets of a list of sort attributes; null with the error reported.
// Tuple- and Relation-valued attributes cannot be ordered and are refused
// with BAD_TYPE under the command's subcommand.
Kova_IntVector *Kova_RelationCmdSortAttrs(Tcl_Interp *interp, Kova_Relation *r, Tcl_Obj *listObj,
                                          int op);
// The offsets of the named attributes, in the order named. An unknown name is
// UNKNOWN_ATTR and a repeated one DUPLICATE_ATTR (or, with `dropRepeats`,
// counted once), reported under the subcommand with the name; null then.
Kova_IntVector *Kova_RelationCmdNamedAttrs(Tcl_Interp *interp, Kova_Relation *r, int objc,
                                           Tcl_Obj *const objv[], bool dropRepeats, int op);
// Refuses, with HEADING_ERR reported, to nest the attributes at `offsets`
// one level deeper (a new Tuple- or Relation-valued attribute) when that
// would pass the nesting limit. TCL_OK when they fit.
int Kova_RelationCmdCheckNesting(Tcl_Interp *interp, Kova_Relation *r,
                                 const Kova_IntVector *offsets, int op);
// Looks up "-ascending" / "-descending" (description "ordering"); sets
// *descending; TCL_ERROR with Tcl's message.
int Kova_RelationCmdGetOrdering(Tcl_Interp *interp, Tcl_Obj *obj, int *descending);

// The tuples of a relation, pinned by references together with its heading,
// so that a script that changes or discards the relation value cannot pull
// them away while a command walks them.
//
// A walk that may run no script at all (kova evaluating every tuple's
// expression itself) takes them unpinned and pins them only before the
// first thing that could run a script: pinning writes to every tuple, a
// good part of such a walk's time.
class Kova_PinnedTuples
{
public:
    enum Deferred { deferred };
    explicit Kova_PinnedTuples(const Kova_Relation *r);
    // Unpinned until pin(): nothing may run a script before then.
    Kova_PinnedTuples(const Kova_Relation *r, Deferred);
    ~Kova_PinnedTuples();
    Kova_PinnedTuples(const Kova_PinnedTuples &) = delete;
    Kova_PinnedTuples &operator=(const Kova_PinnedTuples &) = delete;
    void pin();
    Kova_TupleHeading *heading() const { return heading_.get(); }
    int size() const { return size_; }
    Kova_Tuple *operator[](int i) const { return data_[i]; }
    Kova_Tuple *const *data() const { return data_; }

private:
    Kova_HeadingRef heading_;
    Kova_OpsVector<Kova_Tuple *> tuples_; // the pinned copy
    Kova_Tuple *const *data_;
    int size_;
    bool pinned_;
};

// The handlers, one per RELATION_ROW line of kova_subcmds.h.
#define KOVA_RELATION_HANDLER(name, handler, ...) int handler(Tcl_Interp *, int, Tcl_Obj *const[]);
KOVA_RELATION_ROWS(KOVA_RELATION_HANDLER)
#undef KOVA_RELATION_HANDLER

#endif
