// Relation subcommands that query a value: attributes, body, cardinality,
// degree, heading, the emptiness and type tests, is, emptyof, tuple,
// extract, assign, list, dict and array.
#include "kova_relationcmd.h"
#include "kova_tuplecmd.h"

#include <cstring>

namespace
{

// The relation of a query's first argument, or null (reported).
Kova_Relation *firstRelation(Tcl_Interp *interp, Tcl_Obj *const objv[])
{
    // The command and subcommand words come first, so the relation word is objv[2]; any lookup
    // failure is already reported when null comes back.
    return Kova_RelationCmdGetRelation(interp, objv[2]);
}

// The only tuple of a relation; null with CARDINALITY_ONE reported.
Kova_Tuple *onlyTuple(Tcl_Interp *interp, Kova_Relation *r, Tcl_Obj *relObj, int op)
{
    // Exactly one tuple is required, so an empty relation and one with, say, three tuples both
    // fail, and the message quotes relObj.
    if (Kova_RelationCardinality(r) != 1) {
        Kova_InterpErrorInfoObj(interp, KOVA_CMD_RELATION, op, KOVA_ERR_CARDINALITY_ONE, relObj);
        return nullptr;
    }
    // The tuple belongs to the relation; callers that use it further either duplicate it (tuple)
    // or hold it with a Kova_TupleRef (extract, assign).
    return *Kova_RelationBegin(r);
}

// The offset of a named attribute; -1 with UNKNOWN_ATTR reported.
int attrOffset(Tcl_Interp *interp, Kova_Relation *r, Tcl_Obj *nameObj, int op)
{
    const char *name = Tcl_GetString(nameObj);
    // A negative offset means the heading has no such name; a found offset indexes the values
    // array of every tuple in r.
    int offset = Kova_TupleHeadingIndexOf(r->heading, name);
    if (offset < 0) {
        // The negative offset is still returned, so callers only need to test for less than zero.
        Kova_InterpErrorInfo(interp, KOVA_CMD_RELATION, op, KOVA_ERR_UNKNOWN_ATTR, name);
    }
    return offset;
}

// Text produced by the value's own writer, as a new string value.
Tcl_Obj *takeText(char *text)
{
    // Tcl_NewStringObj copies the bytes up to the terminating NUL, so the buffer can be released
    // right after; it must come from ckalloc, since ckfree releases it.
    Tcl_Obj *obj = Tcl_NewStringObj(text, -1);
    ckfree(text);
    return obj;
}

} // namespace

int RelationAttributesCmd(Tcl_Interp *interp, int, Tcl_Obj *const objv[])
{
    Kova_Relation *r = firstRelation(interp, objv);
    if (r == nullptr) {
        return TCL_ERROR;
    }
    // Names are appended in the heading's iteration order.
    Tcl_Obj *names = Tcl_NewListObj(0, nullptr);
    for (Kova_TupleHeadingIter a = Kova_TupleHeadingBegin(r->heading);
         a != Kova_TupleHeadingEnd(r->heading); ++a) {
        // No interpreter is passed because names is a fresh list, so the append has nothing to
        // report.
        Tcl_ListObjAppendElement(nullptr, names, Tcl_NewStringObj((*a)->name, -1));
    }
    Tcl_SetObjResult(interp, names);
    return TCL_OK;
}

int RelationBodyCmd(Tcl_Interp *interp, int, Tcl_Obj *const objv[])
{
    Kova_Relation *r = firstRelation(interp, objv);
    if (r == nullptr) {
        return TCL_ERROR;
    }
    // The value text without its outer braces.
    char *text = Kova_RelationValueStringOf(r);
    // The assert holds the writer to wrapping its text in braces; for "{x y}", length 5, the
    // result is the 3 characters "x y" from offset 1.
    size_t length = strlen(text);
    KOVA_ASSERT(length >= 2 && text[0] == '{' && text[length - 1] == '}');
    Tcl_SetObjResult(interp, Tcl_NewStringObj(text + 1, (int)length - 2));
    // Freed only after the new string object holds its copy.
    ckfree(text);
    return TCL_OK;
}

int RelationCardinalityCmd(Tcl_Interp *interp, int, Tcl_Obj *const objv[])
{
    Kova_Relation *r = firstRelation(interp, objv);
    if (r == nullptr) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(Kova_RelationCardinality(r)));
    return TCL_OK;
}

int RelationDegreeCmd(Tcl_Interp *interp, int, Tcl_Obj *const objv[])
{
    Kova_Relation *r = firstRelation(interp, objv);
    if (r == nullptr) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(Kova_RelationDegree(r)));
    return TCL_OK;
}

int RelationHeadingCmd(Tcl_Interp *interp, int, Tcl_Obj *const objv[])
{
    Kova_Relation *r = firstRelation(interp, objv);
    if (r == nullptr) {
        return TCL_ERROR;
    }
    // takeText frees the heading writer's buffer once it is copied into the result.
    Tcl_SetObjResult(interp, takeText(Kova_TupleHeadingStringOf(r->heading)));
    return TCL_OK;
}

int RelationIsemptyCmd(Tcl_Interp *interp, int, Tcl_Obj *const objv[])
{
    Kova_Relation *r = firstRelation(interp, objv);
    if (r == nullptr) {
        return TCL_ERROR;
    }
    // Emptiness is judged by cardinality alone, whatever the heading.
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(Kova_RelationCardinality(r) == 0));
    return TCL_OK;
}

int RelationIsnotemptyCmd(Tcl_Interp *interp, int, Tcl_Obj *const objv[])
{
    Kova_Relation *r = firstRelation(interp, objv);
    if (r == nullptr) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(Kova_RelationCardinality(r) != 0));
    return TCL_OK;
}

int RelationIssametypeCmd(Tcl_Interp *interp, int, Tcl_Obj *const objv[])
{
    Kova_Relation *r1 = Kova_RelationCmdGetRelation(interp, objv[2]);
    if (r1 == nullptr) {
        return TCL_ERROR;
    }
    Kova_Relation *r2 = Kova_RelationCmdGetRelation(interp, objv[3]);
    if (r2 == nullptr) {
        return TCL_ERROR;
    }
    // Only headings are compared, not tuples, so two relations with equal headings and different
    // bodies still answer true.
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(Kova_TupleHeadingEqual(r1->heading, r2->heading)));
    return TCL_OK;
}

int RelationIsCmd(Tcl_Interp *interp, int, Tcl_Obj *const objv[])
{
    struct CompareOp {
        const char *name;
        int (*compare)(const Kova_Relation *, const Kova_Relation *);
    };
    // Each comparison has a word and a symbol naming the same function; the null entry ends the
    // table for Tcl_GetIndexFromObjStruct, which steps through it by sizeof(CompareOp).
    static const CompareOp compareOps[] = {
        {"equal", Kova_RelationEqual},
        {"==", Kova_RelationEqual},
        {"notequal", Kova_RelationNotEqual},
        {"!=", Kova_RelationNotEqual},
        {"propersubsetof", Kova_RelationProperSubsetOf},
        {"<", Kova_RelationProperSubsetOf},
        {"propersupersetof", Kova_RelationProperSupersetOf},
        {">", Kova_RelationProperSupersetOf},
        {"subsetof", Kova_RelationSubsetOf},
        {"<=", Kova_RelationSubsetOf},
        {"supersetof", Kova_RelationSupersetOf},
        {">=", Kova_RelationSupersetOf},
        {nullptr, nullptr},
    };
    Kova_Relation *r1 = Kova_RelationCmdGetRelation(interp, objv[2]);
    if (r1 == nullptr) {
        return TCL_ERROR;
    }
    // Word order is relation, operator, relation, so the second operand is objv[4] and the
    // operator is objv[3].
    Kova_Relation *r2 = Kova_RelationCmdGetRelation(interp, objv[4]);
    if (r2 == nullptr) {
        return TCL_ERROR;
    }
    Kova_ObjRef holder;
    int index;
    // With flags 0, unique abbreviations match, so "propersub" selects propersubsetof; an unknown
    // word fails with a message naming "compareop".
    if (Tcl_GetIndexFromObjStruct(interp, Kova_RelationCmdSafeWord(objv[3], holder), compareOps,
                                  sizeof(CompareOp), "compareop", 0, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    int answer = compareOps[index].compare(r1, r2);
    // A negative answer means the two headings differ; the error quotes the second relation's
    // word.
    if (answer < 0) {
        Kova_InterpErrorInfoObj(interp, KOVA_CMD_RELATION, KOVA_OP_IS, KOVA_ERR_HEADING_NOT_EQUAL,
                                objv[4]);
        return TCL_ERROR;
    }
    // Any positive answer becomes boolean true.
    Tcl_SetObjResult(interp, Tcl_NewBooleanObj(answer));
    return TCL_OK;
}

int RelationEmptyofCmd(Tcl_Interp *interp, int, Tcl_Obj *const objv[])
{
    Kova_Relation *r = firstRelation(interp, objv);
    if (r == nullptr) {
        return TCL_ERROR;
    }
    // The new relation shares r's heading and has no tuples; the set-result helper supplies the
    // status returned.
    return Kova_RelationCmdSetResult(interp, Kova_RelationNew(r->heading));
}

int RelationTupleCmd(Tcl_Interp *interp, int, Tcl_Obj *const objv[])
{
    Kova_Relation *r = firstRelation(interp, objv);
    if (r == nullptr) {
        return TCL_ERROR;
    }
    Kova_Tuple *t = onlyTuple(interp, r, objv[2], KOVA_OP_TUPLE);
    if (t == nullptr) {
        return TCL_ERROR;
    }
    // The result tuple is a duplicate, so it does not share the relation's tuple.
    Tcl_SetObjResult(interp, Kova_TupleObjNew(Kova_TupleDup(t)));
    return TCL_OK;
}

int RelationExtractCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    Kova_Relation *r = firstRelation(interp, objv);
    if (r == nullptr) {
        return TCL_ERROR;
    }
    Kova_Tuple *t = onlyTuple(interp, r, objv[2], KOVA_OP_EXTRACT);
    if (t == nullptr) {
        return TCL_ERROR;
    }
    // t is held for the rest of the command while its values are read.
    Kova_TupleRef pin(t);
    Tcl_Obj *values = Tcl_NewListObj(0, nullptr);
    // valuesRef owns the list, so an early return on an unknown name releases it, and the
    // interpreter result takes its own reference on success.
    Kova_ObjRef valuesRef(values);
    // Attribute names start at objv[3]; for extract $r a b the list holds a's value then b's, and
    // a repeated name repeats its value.
    for (int i = 3; i < objc; ++i) {
        int offset = attrOffset(interp, r, objv[i], KOVA_OP_EXTRACT);
        if (offset < 0) {
            return TCL_ERROR;
        }
        Tcl_ListObjAppendElement(nullptr, values, t->values[offset]);
    }
    // One name (objc 4) gives the bare value instead of a one-element list; with no names the
    // result is an empty list.
    if (objc == 4) {
        Tcl_Obj *value;
        Tcl_ListObjIndex(nullptr, values, 0, &value);
        Tcl_SetObjResult(interp, value);
    } else {
        Tcl_SetObjResult(interp, values);
    }
    return TCL_OK;
}

int RelationAssignCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    Kova_Relation *r = firstRelation(interp, objv);
    if (r == nullptr) {
        return TCL_ERROR;
    }
    Kova_Tuple *t = onlyTuple(interp, r, objv[2], KOVA_OP_ASSIGN);
    if (t == nullptr) {
        return TCL_ERROR;
    }
    // The words are parsed as lists, which may discard the relation value.
    Kova_TupleRef pin(t);
    Kova_ErrorInfo errInfo;
    Kova_ErrorInfoSetCmd(&errInfo, KOVA_CMD_RELATION, KOVA_OP_ASSIGN);
    // Target words start at objv[3]; errInfo names the relation command and assign operation for
    // any error the helper reports, and a negative count signals failure.
    int count = Kova_TupleAssignToVars(t, interp, objc - 3, objv + 3, &errInfo);
    if (count < 0) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(count));
    return TCL_OK;
}

int RelationListCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    Kova_Relation *r = firstRelation(interp, objv);
    if (r == nullptr) {
        return TCL_ERROR;
    }
    // Offset 0 is the only attribute when no name is given.
    int offset = 0;
    if (objc == 3) {
        if (Kova_RelationDegree(r) != 1) {
            Kova_InterpErrorInfoObj(interp, KOVA_CMD_RELATION, KOVA_OP_LIST, KOVA_ERR_DEGREE_ONE,
                                    objv[2]);
            return TCL_ERROR;
        }
    } else {
        offset = attrOffset(interp, r, objv[3], KOVA_OP_LIST);
        if (offset < 0) {
            return TCL_ERROR;
        }
    }
    Kova_IntVectorPtr order;
    // objc 5 gives name and sort attributes in ascending order; objc 6 adds an ordering word at
    // objv[4]; in both cases the sort attributes are the last word.
    if (objc >= 5) {
        int descending = 0;
        if (objc == 6 && Kova_RelationCmdGetOrdering(interp, objv[4], &descending) != TCL_OK) {
            return TCL_ERROR;
        }
        Kova_IntVectorPtr attrs(Kova_RelationCmdSortAttrs(interp, r, objv[objc - 1], KOVA_OP_LIST));
        if (!attrs) {
            return TCL_ERROR;
        }
        // order lists tuple positions in sorted order, so order->fetch(i) is the position of the
        // i-th tuple to emit.
        order.reset(Kova_RelationSort(r, attrs.get(), descending));
    }
    int card = Kova_RelationCardinality(r);
    Kova_RelationIter tuples = Kova_RelationBegin(r);
    // The list is made at its full length at once.
    Kova_OpsVector<Tcl_Obj *> values((size_t)card);
    for (int i = 0; i < card; ++i) {
        // Without a sort the relation's own order is used; with order [2 0 1] the values of tuples
        // 2, 0, 1 are emitted, duplicates between tuples kept.
        int at = order ? order->fetch(i) : i;
        values[i] = tuples[at]->values[offset];
    }
    Tcl_SetObjResult(interp, Tcl_NewListObj(card, values.data()));
    return TCL_OK;
}

namespace
{

// The key and value offsets of dict and array; false with the first unknown
// name reported.
bool keyValueOffsets(Tcl_Interp *interp, Kova_Relation *r, Tcl_Obj *keyObj, Tcl_Obj *valueObj,
                     int op, int *key, int *value)
{
    *key = attrOffset(interp, r, keyObj, op);
    // The key name is checked first, so only it is reported when both are unknown, and value is
    // left unset.
    if (*key < 0) {
        return false;
    }
    *value = attrOffset(interp, r, valueObj, op);
    return *value >= 0;
}

} // namespace

int RelationDictCmd(Tcl_Interp *interp, int, Tcl_Obj *const objv[])
{
    Kova_Relation *r = firstRelation(interp, objv);
    if (r == nullptr) {
        return TCL_ERROR;
    }
    int key, value;
    if (!keyValueOffsets(interp, r, objv[3], objv[4], KOVA_OP_DICT, &key, &value)) {
        return TCL_ERROR;
    }
    // Keys are compared by text, so a later tuple with an equal key text wins.
    Kova_ObjRef dict(Tcl_NewDictObj());
    // The dict is fresh and unshared, so the put needs no interpreter for errors; an empty
    // relation yields an empty dict.
    for (Kova_RelationIter t = Kova_RelationBegin(r); t != Kova_RelationEnd(r); ++t) {
        Tcl_DictObjPut(nullptr, dict.get(), (*t)->values[key], (*t)->values[value]);
    }
    Tcl_SetObjResult(interp, dict.get());
    return TCL_OK;
}

int RelationArrayCmd(Tcl_Interp *interp, int, Tcl_Obj *const objv[])
{
    Kova_Relation *r = firstRelation(interp, objv);
    if (r == nullptr) {
        return TCL_ERROR;
    }
    int key, value;
    // The array name is objv[3], with the key and value attribute names after it.
    if (!keyValueOffsets(interp, r, objv[4], objv[5], KOVA_OP_ARRAY, &key, &value)) {
        return TCL_ERROR;
    }
    // All tuples are gathered from r before any variable is set, since Tcl_ObjSetVar2 can fire
    // variable traces that run scripts.
    Kova_PinnedTuples tuples(r);
    Kova_ObjRef arrayName(objv[3]);
    for (int i = 0; i < tuples.size(); ++i) {
        // Each element is named by the key value's text; if a set fails, the loop stops there and
        // elements set by earlier tuples stay in the array.
        if (Tcl_ObjSetVar2(interp, arrayName.get(), tuples[i]->values[key],
                           tuples[i]->values[value], TCL_LEAVE_ERR_MSG) == nullptr) {
            return TCL_ERROR;
        }
    }
    // Tcl_ObjSetVar2 leaves the last value as the interpreter result, so it is reset to empty.
    Tcl_ResetResult(interp);
    return TCL_OK;
}
