// The tuple command: one handler per subcommand, dispatched from a table.
// Handlers never change their arguments; results are new values.
#include "kova_tuplecmd.h"
#include "kova_dispatch.h"
#include "kova_raii.h"
#include "kova_relationobj.h"
#include "kova_tupleobj.h"

#include <cstring>

#include <lumo/no_throw.h>

namespace
{

// A tuple argument, held for the handler's duration: later arguments may
// shimmer the value object that carries it.
Kova_TupleRef tupleArg(Tcl_Interp *interp, Tcl_Obj *obj)
{
    // On failure the conversion has left its error in the interpreter, and the empty reference
    // tells the caller to return TCL_ERROR.
    if (Tcl_ConvertToType(interp, obj, &Kova_TupleObjType) != TCL_OK) {
        return Kova_TupleRef();
    }
    return Kova_TupleRef(Kova_TupleObjTuple(obj));
}

// Moves the recorded error into the interpreter and returns TCL_ERROR so that callers can return
// its value directly.
int reportError(Tcl_Interp *interp, Kova_ErrorInfo *errInfo)
{
    Kova_InterpSetError(interp, errInfo);
    return TCL_ERROR;
}

int fail(Tcl_Interp *interp, Kova_ErrorInfo *errInfo, int code, const char *text)
{
    // Records the error code and its text, then reports it.
    Kova_ErrorInfoSetError(errInfo, code, text);
    return reportError(interp, errInfo);
}

int setTupleResult(Tcl_Interp *interp, Kova_Tuple *t)
{
    // The tuple is wrapped in a new tuple object that becomes the interpreter result.
    Tcl_SetObjResult(interp, Kova_TupleObjNew(t));
    return TCL_OK;
}

// Offsets of the named attributes in first-mention order; a repeated name
// counts once unless `rejectRepeats`, when it is DUPLICATE_ATTR.
Kova_IntVectorPtr namedOffsets(const Kova_TupleHeading *h, int objc, Tcl_Obj *const objv[],
                               bool rejectRepeats, Kova_ErrorInfo *errInfo)
{
    // setAdd returns false for an offset already present. With heading {a, b}, the names "b a b"
    // give offsets 1, 0 when repeats are allowed, and fail at the second b when they are not. An
    // unknown name always fails.
    Kova_IntVectorPtr offsets(Kova_IntVector::withCapacity(objc));
    for (int i = 0; i < objc; ++i) {
        const char *name = Tcl_GetString(objv[i]);
        int offset = Kova_TupleHeadingIndexOf(h, name);
        if (offset < 0) {
            Kova_ErrorInfoSetError(errInfo, KOVA_ERR_UNKNOWN_ATTR, name);
            return Kova_IntVectorPtr();
        }
        if (!offsets->setAdd(offset) && rejectRepeats) {
            Kova_ErrorInfoSetError(errInfo, KOVA_ERR_DUPLICATE_ATTR, name);
            return Kova_IntVectorPtr();
        }
    }
    return offsets;
}

// A tuple over the attributes at `offsets` (in that order) with their values.
Kova_Tuple *subsetTuple(const Kova_Tuple *t, const Kova_IntVector *offsets)
{
    Kova_TupleHeading *h = Kova_TupleHeadingSubset(t->heading, offsets);
    return Kova_TupleSubset(t, h, offsets);
}

} // namespace

// Returns the number of variables set, or -1 with the error in the interpreter. With no specs,
// every attribute is set into a variable of its own name. Otherwise each spec is a list: {a} sets
// variable a and {a x} sets x, both from attribute a. Variables set before a failure keep their
// new values.
int Kova_TupleAssignToVars(Kova_Tuple *t, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
                           Kova_ErrorInfo *errInfo)
{
    const Kova_TupleHeading *h = t->heading;
    int count = 0;
    if (objc == 0) {
        for (int i = 0; i < Kova_TupleDegree(t); ++i) {
            Kova_ObjRef name(Tcl_NewStringObj(h->start[i]->name, -1));
            if (!Tcl_ObjSetVar2(interp, name.get(), nullptr, t->values[i], TCL_LEAVE_ERR_MSG)) {
                return -1;
            }
            ++count;
        }
        return count;
    }
    for (int i = 0; i < objc; ++i) {
        int elemc;
        Tcl_Obj **elemv;
        if (Tcl_ListObjGetElements(interp, objv[i], &elemc, &elemv) != TCL_OK) {
            return -1;
        }
        if (elemc < 1 || elemc > 2) {
            Kova_ErrorInfoSetErrorObj(errInfo, KOVA_ERR_BAD_PAIRS_LIST, objv[i]);
            Kova_InterpSetError(interp, errInfo);
            return -1;
        }
        // The variable is the last element, which is the attribute name itself in a one-element
        // spec.
        Kova_ObjRef varName(elemv[elemc - 1]);
        const char *attrName = Tcl_GetString(elemv[0]);
        int offset = Kova_TupleHeadingIndexOf(h, attrName);
        if (offset < 0) {
            Kova_ErrorInfoSetError(errInfo, KOVA_ERR_UNKNOWN_ATTR, attrName);
            Kova_InterpSetError(interp, errInfo);
            return -1;
        }
        if (!Tcl_ObjSetVar2(interp, varName.get(), nullptr, t->values[offset], TCL_LEAVE_ERR_MSG)) {
            return -1;
        }
        ++count;
    }
    return count;
}

// Syntax: tuple value, then optional variable specs. The result is the count of variables set.
int TupleAssignCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    Kova_TupleRef t = tupleArg(interp, objv[2]);
    if (!t) {
        return TCL_ERROR;
    }
    Kova_ErrorInfo errInfo;
    Kova_ErrorInfoSetCmd(&errInfo, KOVA_CMD_TUPLE, KOVA_OP_ASSIGN);
    int count = Kova_TupleAssignToVars(t.get(), interp, objc - 3, objv + 3, &errInfo);
    if (count < 0) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(count));
    return TCL_OK;
}

int TupleAttributesCmd(Tcl_Interp *interp, int, Tcl_Obj *const objv[])
{
    Kova_TupleRef t = tupleArg(interp, objv[2]);
    if (!t) {
        return TCL_ERROR;
    }
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (Kova_TupleHeadingIter it = Kova_TupleHeadingBegin(t->heading);
         it != Kova_TupleHeadingEnd(t->heading); ++it) {
        // A null interpreter is passed because appending to a fresh list built here is not
        // expected to fail.
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj((*it)->name, -1));
    }
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

int TupleCreateCmd(Tcl_Interp *interp, int, Tcl_Obj *const objv[])
{
    Kova_ErrorInfo errInfo;
    Kova_ErrorInfoSetCmd(&errInfo, KOVA_CMD_TUPLE, KOVA_OP_CREATE);
    // objv[2] is the heading and objv[3] the values to set into a tuple of that heading. Both
    // steps leave their errors in the interpreter.
    Kova_HeadingRef heading(Kova_TupleHeadingNewFromObj(interp, objv[2], &errInfo));
    if (!heading) {
        return TCL_ERROR;
    }
    Kova_TupleRef t(Kova_TupleNew(heading.get()));
    if (Kova_TupleSetFromObj(t.get(), interp, objv[3], &errInfo) != TCL_OK) {
        return TCL_ERROR;
    }
    return setTupleResult(interp, t.get());
}

int TupleDegreeCmd(Tcl_Interp *interp, int, Tcl_Obj *const objv[])
{
    Kova_TupleRef t = tupleArg(interp, objv[2]);
    if (!t) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(Kova_TupleDegree(t.get())));
    return TCL_OK;
}

int TupleEliminateCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    Kova_TupleRef t = tupleArg(interp, objv[2]);
    if (!t) {
        return TCL_ERROR;
    }
    // With no names there is nothing to drop, so the argument object itself is returned.
    if (objc == 3) {
        Tcl_SetObjResult(interp, objv[2]);
        return TCL_OK;
    }
    Kova_ErrorInfo errInfo;
    Kova_ErrorInfoSetCmd(&errInfo, KOVA_CMD_TUPLE, KOVA_OP_ELIMINATE);
    // Repeated names are allowed here and count once.
    Kova_IntVectorPtr named = namedOffsets(t->heading, objc - 3, objv + 3, false, &errInfo);
    if (!named) {
        return reportError(interp, &errInfo);
    }
    Kova_IntVectorPtr kept(named->setComplement(Kova_TupleDegree(t.get())));
    return setTupleResult(interp, subsetTuple(t.get(), kept.get()));
}

int TupleEqualCmd(Tcl_Interp *interp, int, Tcl_Obj *const objv[])
{
    Kova_TupleRef t1 = tupleArg(interp, objv[2]);
    if (!t1) {
        return TCL_ERROR;
    }
    Kova_TupleRef t2 = tupleArg(interp, objv[3]);
    if (!t2) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(Kova_TupleEqual(t1.get(), t2.get())));
    return TCL_OK;
}

int TupleExtendCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    // Extra words must come in name/type/value triples. This is checked before the tuple argument
    // is even converted.
    if ((objc - 3) % 3 != 0) {
        Tcl_WrongNumArgs(interp, 2, objv, "tupleValue ?name type value ... ?");
        return TCL_ERROR;
    }
    Kova_TupleRef t = tupleArg(interp, objv[2]);
    if (!t) {
        return TCL_ERROR;
    }
    if (objc == 3) {
        Tcl_SetObjResult(interp, objv[2]);
        return TCL_OK;
    }
    Kova_ErrorInfo errInfo;
    Kova_ErrorInfoSetCmd(&errInfo, KOVA_CMD_TUPLE, KOVA_OP_EXTEND);
    // The heading is grown by one slot per triple. The extended tuple carries the old values, and
    // the loop fills each new slot; on any failure, result is released through its reference.
    Kova_TupleHeading *heading = Kova_TupleHeadingExtend(t->heading, (objc - 3) / 3);
    Kova_TupleRef result(Kova_TupleExtend(t.get(), heading));
    for (int i = 3; i < objc; i += 3) {
        Kova_Attribute *attr = Kova_AttributeNewFromObjs(interp, objv[i], objv[i + 1], &errInfo);
        if (!attr) {
            return TCL_ERROR;
        }
        Kova_TupleHeadingIter at = Kova_TupleHeadingPushBack(heading, attr);
        if (at == Kova_TupleHeadingEnd(heading)) {
            Kova_AttributeDelete(attr);
            return fail(interp, &errInfo, KOVA_ERR_DUPLICATE_ATTR, Tcl_GetString(objv[i]));
        }
        Tcl_Obj *value = Kova_AttributeConvertValueToType(interp, attr, objv[i + 2], &errInfo);
        if (!value) {
            return TCL_ERROR;
        }
        Tcl_IncrRefCount(value);
        // The new attribute's position in the heading gives its value slot. The converted value
        // gets its own reference for the tuple.
        result->values[at - Kova_TupleHeadingBegin(heading)] = value;
    }
    return setTupleResult(interp, result.get());
}

int TupleExtractCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    Kova_TupleRef t = tupleArg(interp, objv[2]);
    if (!t) {
        return TCL_ERROR;
    }
    Kova_ObjRef list(Tcl_NewListObj(0, nullptr));
    Tcl_Obj *single = nullptr;
    for (int i = 3; i < objc; ++i) {
        const char *name = Tcl_GetString(objv[i]);
        int offset = Kova_TupleHeadingIndexOf(t->heading, name);
        if (offset < 0) {
            Kova_InterpErrorInfo(interp, KOVA_CMD_TUPLE, KOVA_OP_EXTRACT, KOVA_ERR_UNKNOWN_ATTR,
                                 name);
            return TCL_ERROR;
        }
        Tcl_Obj *value =
            Kova_AttributeValueObj(interp, t->heading->start[offset], t->values[offset]);
        if (!value) {
            return TCL_ERROR;
        }
        single = value;
        Tcl_ListObjAppendElement(nullptr, list.get(), value);
    }
    // With exactly one name, the bare value is returned rather than a one-element list; with no
    // names, the result is an empty list.
    Tcl_SetObjResult(interp, objc == 4 ? single : list.get());
    return TCL_OK;
}

int TupleGetCmd(Tcl_Interp *interp, int, Tcl_Obj *const objv[])
{
    Kova_TupleRef t = tupleArg(interp, objv[2]);
    if (!t) {
        return TCL_ERROR;
    }
    // The result alternates names and values, one pair per attribute in heading order.
    Kova_ObjRef list(Tcl_NewListObj(0, nullptr));
    for (int i = 0; i < Kova_TupleDegree(t.get()); ++i) {
        const Kova_Attribute *attr = t->heading->start[i];
        Tcl_Obj *value = Kova_AttributeValueObj(interp, attr, t->values[i]);
        if (!value) {
            return TCL_ERROR;
        }
        Tcl_ListObjAppendElement(nullptr, list.get(), Tcl_NewStringObj(attr->name, -1));
        Tcl_ListObjAppendElement(nullptr, list.get(), value);
    }
    Tcl_SetObjResult(interp, list.get());
    return TCL_OK;
}

int TupleHeadingCmd(Tcl_Interp *interp, int, Tcl_Obj *const objv[])
{
    Kova_TupleRef t = tupleArg(interp, objv[2]);
    if (!t) {
        return TCL_ERROR;
    }
    Kova_CharPtr text(Kova_TupleHeadingStringOf(t->heading));
    Tcl_SetObjResult(interp, Tcl_NewStringObj(text.get(), -1));
    return TCL_OK;
}

int TupleProjectCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    Kova_TupleRef t = tupleArg(interp, objv[2]);
    if (!t) {
        return TCL_ERROR;
    }
    Kova_ErrorInfo errInfo;
    Kova_ErrorInfoSetCmd(&errInfo, KOVA_CMD_TUPLE, KOVA_OP_PROJECT);
    // The result keeps the named attributes in first-mention order, so project can also reorder
    // them.
    Kova_IntVectorPtr offsets = namedOffsets(t->heading, objc - 3, objv + 3, false, &errInfo);
    if (!offsets) {
        return reportError(interp, &errInfo);
    }
    return setTupleResult(interp, subsetTuple(t.get(), offsets.get()));
}

int TupleRelationCmd(Tcl_Interp *interp, int, Tcl_Obj *const objv[])
{
    Kova_TupleRef t = tupleArg(interp, objv[2]);
    if (!t) {
        return TCL_ERROR;
    }
    // The result is a one-tuple relation over the tuple's own heading.
    Kova_Relation *r = Kova_RelationNew(t->heading);
    Kova_RelationPushBack(r, t.get(), nullptr);
    Tcl_SetObjResult(interp, Kova_RelationObjNew(r));
    return TCL_OK;
}

int TupleRenameCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    Kova_ErrorInfo errInfo;
    Kova_ErrorInfoSetCmd(&errInfo, KOVA_CMD_TUPLE, KOVA_OP_RENAME);
    // The pair check comes before the tuple conversion, so a malformed call fails without
    // converting objv[2].
    if ((objc - 3) % 2 != 0) {
        return fail(interp, &errInfo, KOVA_ERR_BAD_PAIRS_LIST, "for oldname / newname arguments");
    }
    Kova_TupleRef t = tupleArg(interp, objv[2]);
    if (!t) {
        return TCL_ERROR;
    }
    // Renames run on a full copy, and each rename sees the previous ones. Store returns the end
    // iterator when the new name collides with another attribute, and the renamed attribute is
    // then deleted here.
    Kova_TupleRef copy(Kova_TupleDup(t.get()));
    KOVA_ASSERT(copy);
    Kova_TupleHeading *h = copy->heading;
    for (int i = 3; i < objc; i += 2) {
        const char *oldName = Tcl_GetString(objv[i]);
        const char *newName = Tcl_GetString(objv[i + 1]);
        Kova_TupleHeadingIter pos = Kova_TupleHeadingFind(h, oldName);
        if (pos == Kova_TupleHeadingEnd(h)) {
            return fail(interp, &errInfo, KOVA_ERR_UNKNOWN_ATTR, oldName);
        }
        Kova_Attribute *renamed = Kova_AttributeRename(*pos, newName);
        if (Kova_TupleHeadingStore(h, pos, renamed) == Kova_TupleHeadingEnd(h)) {
            Kova_AttributeDelete(renamed);
            return fail(interp, &errInfo, KOVA_ERR_DUPLICATE_ATTR, newName);
        }
    }
    return setTupleResult(interp, copy.get());
}

int TupleUnwrapCmd(Tcl_Interp *interp, int, Tcl_Obj *const objv[])
{
    Kova_TupleRef t = tupleArg(interp, objv[2]);
    if (!t) {
        return TCL_ERROR;
    }
    Kova_ErrorInfo errInfo;
    Kova_ErrorInfoSetCmd(&errInfo, KOVA_CMD_TUPLE, KOVA_OP_UNWRAP);
    const char *name = Tcl_GetString(objv[3]);
    const Kova_TupleHeading *h = t->heading;
    int offset = Kova_TupleHeadingIndexOf(h, name);
    if (offset < 0) {
        return fail(interp, &errInfo, KOVA_ERR_UNKNOWN_ATTR, name);
    }
    // Only a tuple-typed attribute can be unwrapped; any other kind is NOT_A_TUPLE.
    if (h->start[offset]->attrType != Tuple_Type) {
        return fail(interp, &errInfo, KOVA_ERR_NOT_A_TUPLE, name);
    }
    Tcl_Obj *nestedObj = t->values[offset];
    if (Tcl_ConvertToType(interp, nestedObj, &Kova_TupleObjType) != TCL_OK) {
        return TCL_ERROR;
    }
    Kova_TupleRef nested(Kova_TupleObjTuple(nestedObj));
    int degree = Kova_TupleDegree(t.get()), nestedDegree = Kova_TupleDegree(nested.get());
    // The result has one attribute less than the two degrees together. Unwrapping w in {a, w{x,
    // y}, c} gives {a, x, y, c}, with degree 3 + 2 - 1 = 4.
    Kova_HeadingRef heading(Kova_TupleHeadingNew(degree + nestedDegree - 1));
    Kova_TupleRef result(Kova_TupleNew(heading.get()));
    // Before the unwrapped attribute, the nested attributes, then the rest.
    if (!Kova_TupleCopy(t.get(), h->start, h->start + offset, result.get()) ||
        !Kova_TupleCopy(nested.get(), nested->heading->start, nested->heading->finish,
                        result.get()) ||
        !Kova_TupleCopy(t.get(), h->start + offset + 1, h->finish, result.get())) {
        // A copy fails when a nested attribute's name is already in the outer heading, as when w
        // holds its own a.
        return fail(interp, &errInfo, KOVA_ERR_DUPLICATE_ATTR, "while unwrapping tuple");
    }
    return setTupleResult(interp, result.get());
}

int TupleUpdateCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    Kova_ErrorInfo errInfo;
    Kova_ErrorInfoSetCmd(&errInfo, KOVA_CMD_TUPLE, KOVA_OP_UPDATE);
    if ((objc - 3) % 2 != 0) {
        return fail(interp, &errInfo, KOVA_ERR_BAD_PAIRS_LIST,
                    "for attribute name / attribute value arguments");
    }
    Kova_TupleRef t = tupleArg(interp, objv[2]);
    if (!t) {
        return TCL_ERROR;
    }
    // The copy is owned by the reference, so an error exit releases it. The updates go through the
    // raw pointer, which the reference keeps alive.
    Kova_Tuple *fresh = Kova_TupleDupShallow(t.get());
    Kova_TupleRef copy(fresh);
    for (int i = 3; i < objc; i += 2) {
        if (!Kova_TupleUpdateAttrValue(fresh, Tcl_GetString(objv[i]), objv[i + 1], &errInfo)) {
            return reportError(interp, &errInfo);
        }
    }
    return setTupleResult(interp, fresh);
}

int TupleWrapCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    Kova_TupleRef t = tupleArg(interp, objv[2]);
    if (!t) {
        return TCL_ERROR;
    }
    Kova_ErrorInfo errInfo;
    Kova_ErrorInfoSetCmd(&errInfo, KOVA_CMD_TUPLE, KOVA_OP_WRAP);
    const char *newName = Tcl_GetString(objv[3]);
    // Unlike project and eliminate, wrap refuses a repeated name.
    Kova_IntVectorPtr listed = namedOffsets(t->heading, objc - 4, objv + 4, true, &errInfo);
    if (!listed) {
        return reportError(interp, &errInfo);
    }
    Kova_TupleRef inner(subsetTuple(t.get(), listed.get()));
    // Wrapping adds one tuple level on top of the inner heading's depth, and the sum may not pass
    // KOVA_MAX_NESTING.
    if (Kova_TupleHeadingNestDepth(inner->heading) + 1 > KOVA_MAX_NESTING) {
        return fail(interp, &errInfo, KOVA_ERR_HEADING_ERR,
                    "Tuple and Relation types nested too deeply");
    }
    int degree = Kova_TupleDegree(t.get());
    Kova_IntVectorPtr rest(listed->setComplement(degree));
    Kova_HeadingRef heading(Kova_TupleHeadingNew(rest->size() + 1));
    // The unlisted attributes keep their names, and those names are distinct within one heading. A
    // failed push here is treated as a panic rather than as a user error.
    for (const int *p = rest->begin(); p != rest->end(); ++p) {
        Kova_Attribute *copy = Kova_AttributeDup(t->heading->start[*p]);
        if (Kova_TupleHeadingPushBack(heading.get(), copy) == Kova_TupleHeadingEnd(heading.get())) {
            Tcl_Panic("failed to copy attribute, \"%s\"", copy->name);
        }
    }
    // The new tuple-valued attribute goes last. Its name may collide with an unlisted attribute,
    // which is reported as a duplicate.
    Kova_Attribute *wrapped = Kova_AttributeNewTupleType(newName, inner->heading);
    Kova_TupleHeadingIter at = Kova_TupleHeadingPushBack(heading.get(), wrapped);
    if (at == Kova_TupleHeadingEnd(heading.get())) {
        Kova_AttributeDelete(wrapped);
        return fail(interp, &errInfo, KOVA_ERR_DUPLICATE_ATTR, newName);
    }
    Kova_TupleRef result(Kova_TupleNew(heading.get()));
    int i = 0;
    // Values follow the heading: one slot per unlisted attribute in rest's order, each with a new
    // reference, then the wrapped tuple in the final slot.
    for (const int *p = rest->begin(); p != rest->end(); ++p, ++i) {
        Tcl_IncrRefCount(t->values[*p]);
        result->values[i] = t->values[*p];
    }
    Tcl_Obj *innerObj = Kova_TupleObjNew(inner.get());
    Tcl_IncrRefCount(innerObj);
    result->values[i] = innerObj;
    return setTupleResult(interp, result.get());
}

namespace
{

const lumo::SubCmd<Kova_SubCmdProc *> tupleCmdTable[] = {
    KOVA_TUPLE_ROWS(KOVA_SUBCMD_ROW) // {"name", handler, minWords, maxWords, "syntax"},
    {nullptr, nullptr, 0, 0, nullptr},
};
// The count must match the rows that KOVA_TUPLE_ROWS expands to, plus the null terminator, so
// adding a subcommand means changing this number too.
static_assert(sizeof(tupleCmdTable) / sizeof(tupleCmdTable[0]) == 16 + 1, "16 tuple subcommands");

} // namespace

int Kova_TupleCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept
{
    return lumo::GuardCommand(interp, [&] {
        // A null row means the lookup failed and returned TCL_ERROR. Otherwise the handler gets
        // the full word vector, so objv[2] is the first word after the subcommand name.
        const auto *row = Kova_FindSubCmd(interp, objc, objv, tupleCmdTable);
        return row ? row->handler(interp, objc, objv) : TCL_ERROR;
    });
}
