// The relation command: its subcommand table (the RELATION_ROW lines of
// kova_subcmds.h) and the helpers its handlers share.
#include "kova_relationcmd.h"

#include <lumo/no_throw.h>

namespace
{

// The macro expands one row per RELATION_ROW line, and the trailing row of nulls is where the name
// lookup stops, so it must stay last.
const lumo::SubCmd<Kova_SubCmdProc *> relationCmdTable[] = {
    KOVA_RELATION_ROWS(KOVA_SUBCMD_ROW) // {"name", handler, minWords, maxWords, "syntax"},
    {nullptr, nullptr, 0, 0, nullptr},
};
// The count includes the terminating row, so adding or removing a RELATION_ROW line without
// changing 49 stops the build.
static_assert(sizeof(relationCmdTable) / sizeof(relationCmdTable[0]) == 49 + 1,
              "49 relation subcommands");

} // namespace

int Kova_RelationCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept
{
    return lumo::GuardCommand(interp, [&] {
        const auto *row = Kova_FindSubCmd(interp, objc, objv, relationCmdTable);
        if (!row) {
            return TCL_ERROR;
        }
        // Kova_NoMemory is caught inside the guarded body so the message can name the subcommand
        // whose handler ran out of memory, together with the byte count it asked for.
        try {
            return row->handler(interp, objc, objv);
        } catch (const Kova_NoMemory &e) {
            Kova_InterpNoMemory(interp, KOVA_CMD_RELATION, row->name, e.bytes);
            return TCL_ERROR;
        }
    });
}

int Kova_RelationCmdWrongArgs(Tcl_Interp *interp, Tcl_Obj *const objv[])
{
    return Kova_SubCmdWrongArgs(interp, objv, relationCmdTable);
}

Kova_Relation *Kova_RelationCmdGetRelation(Tcl_Interp *interp, Tcl_Obj *obj)
{
    // On failure Tcl leaves its message in interp. On success the relation belongs to obj's
    // internal representation, so it stays valid only while obj keeps that representation.
    if (Tcl_ConvertToType(interp, obj, &Kova_RelationObjType) != TCL_OK) {
        return nullptr;
    }
    return Kova_RelationObjRelation(obj);
}

int Kova_RelationCmdSetResult(Tcl_Interp *interp, Kova_Relation *r)
{
    Tcl_SetObjResult(interp, Kova_RelationObjNew(r));
    return TCL_OK;
}

int Kova_RelationCmdError(Tcl_Interp *interp, Kova_ErrorInfo *errInfo)
{
    Kova_InterpSetError(interp, errInfo);
    return TCL_ERROR;
}

Tcl_Obj *Kova_RelationCmdSafeWord(Tcl_Obj *obj, Kova_ObjRef &holder)
{
    // Only a value whose representation is a relation is copied. Any other word cannot be the one
    // holding the relation being read, so it is parsed as it is.
    if (obj->typePtr != &Kova_RelationObjType) {
        return obj;
    }
    int length;
    const char *text = Tcl_GetStringFromObj(obj, &length);
    // The copy belongs to the caller's holder, so the returned word is usable only while that
    // holder lives.
    holder.reset(Tcl_NewStringObj(text, length));
    return holder.get();
}

Kova_IntVector *Kova_RelationCmdSortAttrs(Tcl_Interp *interp, Kova_Relation *r, Tcl_Obj *listObj,
                                          int op)
{
    Kova_ObjRef holder;
    Kova_IntVector *attrs = Kova_TupleHeadingAttrsFromObj(
        r->heading, interp, Kova_RelationCmdSafeWord(listObj, holder));
    if (attrs == nullptr) {
        return nullptr;
    }
    for (Kova_IntVectorIter k = attrs->begin(); k != attrs->end(); ++k) {
        Kova_Attribute *attr = Kova_TupleHeadingFetch(r->heading, *k);
        // The first offending attribute in list order is the one named. The vector is freed here
        // because the caller gets only null.
        if (attr->attrType != Tcl_Type) {
            Kova_InterpErrorInfo(interp, KOVA_CMD_RELATION, op, KOVA_ERR_BAD_TYPE, attr->name);
            delete attrs;
            return nullptr;
        }
    }
    return attrs;
}

Kova_IntVector *Kova_RelationCmdNamedAttrs(Tcl_Interp *interp, Kova_Relation *r, int objc,
                                           Tcl_Obj *const objv[], bool dropRepeats, int op)
{
    // The vector is freed on every error return. With names a b a, it holds a and b; without
    // dropRepeats, the third name gives DUPLICATE_ATTR naming a.
    Kova_IntVectorPtr offsets(Kova_IntVector::withCapacity(objc));
    for (int i = 0; i < objc; ++i) {
        const char *name = Tcl_GetString(objv[i]);
        int offset = Kova_TupleHeadingIndexOf(r->heading, name);
        // The test runs in order, so an unknown name never reaches setAdd. setAdd still adds the
        // offset when dropRepeats is set, and its false result is what marks a repeat.
        int code = offset < 0                                 ? KOVA_ERR_UNKNOWN_ATTR
                   : !offsets->setAdd(offset) && !dropRepeats ? KOVA_ERR_DUPLICATE_ATTR
                                                              : KOVA_ERR_OK;
        if (code != KOVA_ERR_OK) {
            Kova_InterpErrorInfo(interp, KOVA_CMD_RELATION, op, code, name);
            return nullptr;
        }
    }
    return offsets.release();
}

int Kova_RelationCmdCheckNesting(Tcl_Interp *interp, Kova_Relation *r,
                                 const Kova_IntVector *offsets, int op)
{
    // The subset's current depth plus the one level a new Tuple- or Relation-valued attribute adds
    // must not exceed the limit. Attributes already nested two deep give 3, allowed only when
    // KOVA_MAX_NESTING is at least 3.
    if (Kova_TupleHeadingSubsetNestDepth(r->heading, offsets) + 1 <= KOVA_MAX_NESTING) {
        return TCL_OK;
    }
    Kova_InterpErrorInfo(interp, KOVA_CMD_RELATION, op, KOVA_ERR_HEADING_ERR,
                         "Tuple and Relation types nested too deeply");
    return TCL_ERROR;
}

int Kova_RelationCmdGetOrdering(Tcl_Interp *interp, Tcl_Obj *obj, int *descending)
{
    // Index 0 is -ascending and 1 is -descending, so the index itself is the descending flag. With
    // flags 0, Tcl also accepts unique abbreviations such as -desc.
    static const char *const orderings[] = {"-ascending", "-descending", nullptr};
    Kova_ObjRef holder;
    int index;
    if (Tcl_GetIndexFromObj(interp, Kova_RelationCmdSafeWord(obj, holder), orderings, "ordering", 0,
                            &index) != TCL_OK) {
        return TCL_ERROR;
    }
    *descending = index;
    return TCL_OK;
}

// The deferred form only records the relation's own tuple array and count. The heading is held by
// reference at once, before any pin.
Kova_PinnedTuples::Kova_PinnedTuples(const Kova_Relation *r, Deferred)
    : heading_(r->heading), data_(Kova_RelationBegin(r)), size_(Kova_RelationCardinality(r)),
      pinned_(false)
{
}

Kova_PinnedTuples::Kova_PinnedTuples(const Kova_Relation *r) : Kova_PinnedTuples(r, deferred)
{
    pin();
}

void Kova_PinnedTuples::pin()
{
    // A second call does nothing, so a walk may call pin before every step that could run a
    // script.
    if (pinned_) {
        return;
    }
    // The pointers are copied, then referenced, and data_ is moved to the copy, so operator[]
    // keeps giving the same tuples in the same order even if the relation's own array changes or
    // goes.
    tuples_.assign(data_, data_ + size_);
    for (Kova_Tuple *t : tuples_) {
        Kova_TupleReference(t);
    }
    data_ = tuples_.data();
    pinned_ = true;
}

Kova_PinnedTuples::~Kova_PinnedTuples()
{
    // Only a pinned set holds references. An unpinned one never referenced its tuples and must not
    // release them.
    if (pinned_) {
        for (Kova_Tuple *t : tuples_) {
            Kova_TupleUnreference(t);
        }
    }
}
