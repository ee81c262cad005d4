// The relation command: its 49-row subcommand table and the helpers its
// handlers share.
#include "kova_relationcmd.h"

namespace
{

// ANY is shorthand for the rows of the table only and is undefined right after it.
#define ANY KOVA_ANY_WORDS
// Word counts include "relation" and the subcommand. For example, array needs exactly 6: command,
// subcommand, relation, arrayName, keyAttr and valueAttr. The null row ends the lookup.
const Kova_SubCmd relationCmdTable[] = {
    {"array", RelationArrayCmd, 6, 6, "relation arrayName keyAttr valueAttr"},
    {"assign", RelationAssignCmd, 3, ANY, "relationValue ?attrName | attr-var-list ...?"},
    {"attributes", RelationAttributesCmd, 3, 3, "relationValue"},
    {"body", RelationBodyCmd, 3, 3, "relationValue"},
    {"cardinality", RelationCardinalityCmd, 3, 3, "relationValue"},
    {"compose", RelationComposeCmd, 4, ANY, "relation1 relation2 ?-using joinAttrs?"},
    {"create", RelationCreateCmd, 3, ANY, "heading ?tuple1 tuple2 ...?"},
    {"degree", RelationDegreeCmd, 3, 3, "relationValue"},
    {"dict", RelationDictCmd, 5, 5, "relation keyAttr valueAttr"},
    {"divide", RelationDivideCmd, 5, 5, "dividend divisor mediator"},
    {"dunion", RelationDunionCmd, 4, ANY, "relation1 relation2 ?relation3 ...?"},
    {"eliminate", RelationEliminateCmd, 3, ANY, "relationValue ?attr ... ?"},
    {"emptyof", RelationEmptyofCmd, 3, 3, "relationValue"},
    {"extend", RelationExtendCmd, 4, ANY,
     "relationValue tupleVarName ?attr1 type1 expr1 ... attrN typeN exprN?"},
    {"extract", RelationExtractCmd, 4, ANY, "relationValue attrName ?attrName2 ...?"},
    {"foreach", RelationForeachCmd, 5, 7,
     "tupleVarName relationValue ?-ascending | -descending? ?attr-list?script"},
    {"fromdict", RelationFromdictCmd, 7, 7, "dictValue keyattr keytype valueattr valuetype"},
    {"fromlist", RelationFromlistCmd, 5, 5, "list attribute type"},
    {"group", RelationGroupCmd, 4, ANY, "relation newattribute ?attr1 attr2 ...?"},
    {"heading", RelationHeadingCmd, 3, 3, "relationValue"},
    {"insert", RelationInsertCmd, 3, ANY, "relationValue ?name-value-list ...?"},
    {"intersect", RelationIntersectCmd, 4, ANY, "relation1 relation2 ?relation3 ...?"},
    {"is", RelationIsCmd, 5, 5, "relation1 compareop relation2"},
    {"isempty", RelationIsemptyCmd, 3, 3, "relationValue"},
    {"isnotempty", RelationIsnotemptyCmd, 3, 3, "relationValue"},
    {"issametype", RelationIssametypeCmd, 4, 4, "relation1 relation2"},
    {"join", RelationJoinCmd, 4, ANY, "relation1 relation2 ?-using joinAttrs relation3 ... ?"},
    {"list", RelationListCmd, 3, 6,
     "relationValue ?attrName ? ?-ascending | -descending? sortAttrList? ?"},
    {"minus", RelationMinusCmd, 4, 4, "relation1 relation2"},
    {"project", RelationProjectCmd, 3, ANY, "relationValue ?attr ... ?"},
    {"rank", RelationRankCmd, 5, 6, "relationValue ?-ascending | -descending? rankAttr newAttr"},
    {"rename", RelationRenameCmd, 3, ANY, "relationValue ?oldname newname ... ?"},
    {"restrict", RelationRestrictCmd, 5, 5, "relValue tupleVarName expr"},
    {"restrictwith", RelationRestrictWithCmd, 4, 4, "relValue expr"},
    {"semijoin", RelationSemijoinCmd, 4, ANY, "relation1 relation2 ?-using joinAttrs?"},
    {"semiminus", RelationSemiminusCmd, 4, ANY, "relation1 relation2 ?-using joinAttrs?"},
    {"summarize", RelationSummarizeCmd, 5, ANY,
     "relationValue perRelation relationVarName ?attr1 type1 expr1 ... attrN typeN exprN?"},
    {"summarizeby", RelationSummarizebyCmd, 5, ANY,
     "relationValue perRelation relationVarName ?attr1 type1 expr1 ... attrN typeN exprN?"},
    {"table", RelationTableCmd, 3, ANY, "heading ?value-list1 value-list2 ...?"},
    {"tag", RelationTagCmd, 4, 8,
     "relation attrName ?-ascending | -descending sort-attr-list? ?-within attr-list?"},
    {"tclose", RelationTcloseCmd, 3, 3, "relation"},
    {"times", RelationTimesCmd, 4, ANY, "relation1 relation2 ?relation3 ...?"},
    {"tuple", RelationTupleCmd, 3, 3, "relationValue"},
    {"uinsert", RelationUinsertCmd, 3, ANY, "relationValue ?name-value-list ...?"},
    {"ungroup", RelationUngroupCmd, 4, 4, "relation attribute"},
    {"union", RelationUnionCmd, 4, ANY, "relation1 relation2 ?relation3 ...?"},
    {"unwrap", RelationUnwrapCmd, 4, 4, "relationValue attribute"},
    {"update", RelationUpdateCmd, 6, 6, "relationValue tupleVarName expr script"},
    {"wrap", RelationWrapCmd, 4, ANY, "relationValue newAttr ?attr attr2 ...?"},
    {nullptr, nullptr, 0, 0, nullptr},
};
#undef ANY

} // namespace

// The client data is ignored: every subcommand works only from its words.
int Kova_RelationCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return Kova_DispatchSubCmd(interp, objc, objv, relationCmdTable);
}

// Gives a handler the usage error of its own row after dispatch, and always returns TCL_ERROR. The
// lookup runs without an interpreter so that it leaves no message. If objv[1] is not found, the
// usage message shows only the two leading words.
int Kova_RelationCmdWrongArgs(Tcl_Interp *interp, Tcl_Obj *const objv[])
{
    int index;
    if (Tcl_GetIndexFromObjStruct(nullptr, objv[1], relationCmdTable, sizeof(Kova_SubCmd),
                                  "subcommand", 0, &index) != TCL_OK) {
        Tcl_WrongNumArgs(interp, 2, objv, nullptr);
        return TCL_ERROR;
    }
    Tcl_WrongNumArgs(interp, 2, objv, relationCmdTable[index].syntax);
    return TCL_ERROR;
}

// Converts obj in place. On failure the conversion's error is left in the interpreter and null is
// returned.
Kova_Relation *Kova_RelationCmdGetRelation(Tcl_Interp *interp, Tcl_Obj *obj)
{
    if (Tcl_ConvertToType(interp, obj, &Kova_RelationObjType) != TCL_OK) {
        return nullptr;
    }
    return Kova_RelationObjRelation(obj);
}

// Always returns TCL_OK, so a handler can end with "return Kova_RelationCmdSetResult(...)".
int Kova_RelationCmdSetResult(Tcl_Interp *interp, Kova_Relation *r)
{
    Tcl_SetObjResult(interp, Kova_RelationObjNew(r));
    return TCL_OK;
}

// Always returns TCL_ERROR, so a handler can return this call directly.
int Kova_RelationCmdError(Tcl_Interp *interp, Kova_ErrorInfo *errInfo)
{
    Kova_InterpSetError(interp, errInfo);
    return TCL_ERROR;
}

// Parsing a word as a list or an index replaces its internal form. A word that holds a relation is
// therefore copied into holder and the copy is parsed, so the relation stays intact. Any other
// word is returned as it is, and holder is left untouched. The result lives only as long as
// holder.
Tcl_Obj *Kova_RelationCmdSafeWord(Tcl_Obj *obj, Kova_ObjRef &holder)
{
    if (obj->typePtr != &Kova_RelationObjType) {
        return obj;
    }
    int length;
    const char *text = Tcl_GetStringFromObj(obj, &length);
    holder.reset(Tcl_NewStringObj(text, length));
    return holder.get();
}

// Returns a vector the caller must free, holding the offsets of the listed attributes in r's
// heading. It returns null with an error when the list does not parse or when any attribute's
// attrType is not Tcl_Type. In that case the error names the attribute and the vector is freed
// here.
Kova_IntVector *Kova_RelationCmdSortAttrs(Tcl_Interp *interp, Kova_Relation *r, Tcl_Obj *listObj,
                                          int op)
{
    Kova_ObjRef holder;
    Kova_IntVector *attrs = Kova_TupleHeadingAttrsFromObj(
        r->heading, interp, Kova_RelationCmdSafeWord(listObj, holder));
    if (attrs == nullptr) {
        return nullptr;
    }
    for (Kova_IntVectorIter k = Kova_IntVectorBegin(attrs); k != Kova_IntVectorEnd(attrs); ++k) {
        Kova_Attribute *attr = Kova_TupleHeadingFetch(r->heading, *k);
        if (attr->attrType != Tcl_Type) {
            Kova_InterpErrorInfo(interp, KOVA_CMD_RELATION, op, KOVA_ERR_BAD_TYPE, attr->name);
            Kova_IntVectorDelete(attrs);
            return nullptr;
        }
    }
    return attrs;
}

// Maps names to offsets in their order. For example, with dropRepeats the names a b a give the
// offsets of a and b; without it they fail with a duplicate-attribute error naming a. On error the
// smart pointer frees the partial vector.
Kova_IntVector *Kova_RelationCmdNamedAttrs(Tcl_Interp *interp, Kova_Relation *r, int objc,
                                           Tcl_Obj *const objv[], bool dropRepeats, int op)
{
    Kova_IntVectorPtr offsets(Kova_IntVectorNewEmpty(objc));
    for (int i = 0; i < objc; ++i) {
        const char *name = Tcl_GetString(objv[i]);
        int offset = Kova_TupleHeadingIndexOf(r->heading, name);
        // The unknown-name case is tested first, so Kova_IntVectorSetAdd never sees a negative
        // offset.
        int code = offset < 0 ? KOVA_ERR_UNKNOWN_ATTR
                   : !Kova_IntVectorSetAdd(offsets.get(), offset) && !dropRepeats
                       ? KOVA_ERR_DUPLICATE_ATTR
                       : KOVA_ERR_OK;
        if (code != KOVA_ERR_OK) {
            Kova_InterpErrorInfo(interp, KOVA_CMD_RELATION, op, code, name);
            return nullptr;
        }
    }
    return offsets.release();
}

// Counts one level more than the nesting depth of the selected attributes. For example, a depth
// equal to KOVA_MAX_NESTING plus one exceeds the limit and is refused.
int Kova_RelationCmdCheckNesting(Tcl_Interp *interp, Kova_Relation *r,
                                 const Kova_IntVector *offsets, int op)
{
    if (Kova_TupleHeadingSubsetNestDepth(r->heading, offsets) + 1 <= KOVA_MAX_NESTING) {
        return TCL_OK;
    }
    Kova_InterpErrorInfo(interp, KOVA_CMD_RELATION, op, KOVA_ERR_HEADING_ERR,
                         "Tuple and Relation types nested too deeply");
    return TCL_ERROR;
}

// Index 0 (-ascending) or 1 (-descending) is stored directly as the flag. Flags 0 accept
// abbreviations such as -d.
int Kova_RelationCmdGetOrdering(Tcl_Interp *interp, Tcl_Obj *obj, int *descending)
{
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

// Takes one reference on each tuple of r and keeps the tuples in the relation's iteration order.
// Room for all of them is made at once from the cardinality.
Kova_PinnedTuples::Kova_PinnedTuples(const Kova_Relation *r) : heading_(r->heading)
{
    tuples_.reserve(Kova_RelationCardinality(r));
    for (Kova_RelationIter i = Kova_RelationBegin(r); i != Kova_RelationEnd(r); ++i) {
        Kova_TupleReference(*i);
        tuples_.push_back(*i);
    }
}

// Drops each reference taken by the constructor exactly once.
Kova_PinnedTuples::~Kova_PinnedTuples()
{
    for (Kova_Tuple *t : tuples_) {
        Kova_TupleUnreference(t);
    }
}
