// Relation subcommands of the set operators, the join family (and its
// "-using" words), division, projection and renaming. The multi-relation
// ones fold left to right.
#include "kova_relationcmd.h"

#include <cstring>

namespace
{

// Signature of the binary set operators: the left and right relations and an error record, with
// null returned on failure and the record filled.
typedef Kova_Relation *SetOperator(Kova_Relation *, Kova_Relation *, Kova_ErrorInfo *);

// Applies `apply` to the first two relations, then to the accumulated
// result and each further relation in turn.
template <typename Apply>
int foldRelations(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int op, Apply apply)
{
    // The relations named in objv are not owned here; only intermediate and final results are.
    Kova_Relation *first = Kova_RelationCmdGetRelation(interp, objv[2]);
    if (first == nullptr) {
        return TCL_ERROR;
    }
    Kova_RelationPtr accumulated;
    Kova_ErrorInfo errInfo;
    Kova_ErrorInfoSetCmd(&errInfo, KOVA_CMD_RELATION, op);
    for (int i = 3; i < objc; ++i) {
        Kova_Relation *next = Kova_RelationCmdGetRelation(interp, objv[i]);
        if (next == nullptr) {
            return TCL_ERROR;
        }
        // Only the first step reads the borrowed first relation. Later steps use the owned
        // accumulated result, which reset frees once the next result replaces it, and which
        // RelationPtr frees on an early error return.
        Kova_Relation *left = accumulated ? accumulated.get() : first;
        // The right relation's word is passed along so an operator can name that argument in its
        // error, as RelationTimesCmd does.
        Kova_Relation *result = apply(left, next, objv[i], &errInfo);
        if (result == nullptr) {
            return Kova_RelationCmdError(interp, &errInfo);
        }
        accumulated.reset(result);
    }
    return Kova_RelationCmdSetResult(interp, accumulated.release());
}

int foldSetOperator(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int op,
                    SetOperator *setOperator)
{
    // The set operators have no use for the word, so this adapter drops it and forwards the rest.
    return foldRelations(
        interp, objc, objv, op,
        [setOperator](Kova_Relation *left, Kova_Relation *right, Tcl_Obj *,
                      Kova_ErrorInfo *errInfo) { return setOperator(left, right, errInfo); });
}

Kova_Relation *unionOf(Kova_Relation *r1, Kova_Relation *r2, Kova_ErrorInfo *errInfo)
{
    // The third argument of Kova_RelationUnion is 0 here and 1 in disjointUnionOf; that flag alone
    // separates the union and dunion subcommands.
    return Kova_RelationUnion(r1, r2, 0, errInfo);
}

Kova_Relation *disjointUnionOf(Kova_Relation *r1, Kova_Relation *r2, Kova_ErrorInfo *errInfo)
{
    return Kova_RelationUnion(r1, r2, 1, errInfo);
}

// Whether a word is the "-using" option. A relation value is never looked
// at as text: its string (a million tuples, say) would be made only to be
// compared and then kept.
bool isUsingWord(Tcl_Obj *word)
{
    return !Kova_RelationIsValue(word) && strcmp(Tcl_GetString(word), "-using") == 0;
}

// Chooses the join attributes from the words after two relations: an exact
// "-using" followed by a list of attribute-name pairs (both words consumed),
// or else the attributes the two headings have in common. The caller has
// made sure that "-using" is not the last word. 0, or 1 with the error
// reported into the interpreter.
int parseJoinArgs(Tcl_Interp *interp, int *objcPtr, Tcl_Obj *const **objvPtr, Kova_Relation *r1,
                  Kova_Relation *r2, Kova_JoinMap *map, Kova_ErrorInfo *errInfo)
{
    int objc = *objcPtr;
    Tcl_Obj *const *objv = *objvPtr;
    // Without "-using", the join attributes are all those the two headings share, and no words are
    // consumed.
    if (objc < 1 || !isUsingWord(objv[0])) {
        Kova_TupleHeadingCommonAttributes(r1->heading, r2->heading, map);
        return 0;
    }
    // foldJoin rejects a trailing "-using" before calling here, so the list word is always
    // present.
    KOVA_ASSERT(objc >= 2);
    Kova_ObjRef holder;
    Tcl_Obj *listObj = Kova_RelationCmdSafeWord(objv[1], holder);
    int elemc;
    Tcl_Obj **elemv;
    if (Tcl_ListObjGetElements(interp, listObj, &elemc, &elemv) != TCL_OK) {
        return 1;
    }
    // The list holds name pairs: "-using {a x b y}" joins left a with right x and left b with
    // right y, so an odd element count is rejected.
    if (elemc % 2 != 0) {
        Kova_ErrorInfoSetErrorObj(errInfo, KOVA_ERR_BAD_PAIRS_LIST, listObj);
        Kova_InterpSetError(interp, errInfo);
        return 1;
    }
    Kova_JoinMapAttrReserve(map, elemc / 2);
    for (int k = 0; k < elemc; k += 2) {
        const char *name1 = Tcl_GetString(elemv[k]);
        const char *name2 = Tcl_GetString(elemv[k + 1]);
        int offset1 = Kova_TupleHeadingIndexOf(r1->heading, name1);
        if (offset1 < 0) {
            Kova_ErrorInfoSetError(errInfo, KOVA_ERR_UNKNOWN_ATTR, name1);
            Kova_InterpSetError(interp, errInfo);
            return 1;
        }
        int offset2 = Kova_TupleHeadingIndexOf(r2->heading, name2);
        if (offset2 < 0) {
            Kova_ErrorInfoSetError(errInfo, KOVA_ERR_UNKNOWN_ATTR, name2);
            Kova_InterpSetError(interp, errInfo);
            return 1;
        }
        // A nonzero result marks an offset that was already mapped: 1 blames the left name, and
        // any other value blames the right one.
        int added = Kova_JoinMapAddAttrMapping(map, offset1, offset2);
        if (added != 0) {
            Kova_ErrorInfoSetError(errInfo, KOVA_ERR_DUPLICATE_ATTR, added == 1 ? name1 : name2);
            Kova_InterpSetError(interp, errInfo);
            return 1;
        }
        // Keys are compared with relation1's types, so a pair must agree.
        Kova_Attribute *a1 = Kova_TupleHeadingFetch(r1->heading, offset1);
        Kova_Attribute *a2 = Kova_TupleHeadingFetch(r2->heading, offset2);
        if (a1->attrType != a2->attrType || !Kova_AttributeTypeEqual(a1, a2)) {
            // The error object is the offending two-name pair. It is held by a reference while the
            // error record takes it, then released.
            Tcl_Obj *pair = Tcl_NewListObj(2, elemv + k);
            Tcl_IncrRefCount(pair);
            Kova_ErrorInfoSetErrorObj(errInfo, KOVA_ERR_TYPE_MISMATCH, pair);
            Tcl_DecrRefCount(pair);
            Kova_InterpSetError(interp, errInfo);
            return 1;
        }
    }
    *objcPtr = objc - 2;
    *objvPtr = objv + 2;
    return 0;
}

// Signature of the join operators: left and right relations, the attribute mapping, and an error
// record.
typedef Kova_Relation *JoinOperator(Kova_Relation *, Kova_Relation *, Kova_JoinMap *,
                                    Kova_ErrorInfo *);

// The join family: after each relation from the second on, an optional
// "-using" list names the join attributes of the accumulated result (left)
// and that relation (right).
int foldJoin(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int op,
             JoinOperator *joinOperator)
{
    // Each step takes one relation word, then optionally "-using" and a list, and joins the
    // accumulated result (or the first relation) with it, so "join r1 r2 -using {a b} r3" joins r1
    // and r2 on a = b and then joins that result with r3 on their common attributes.
    Kova_Relation *first = Kova_RelationCmdGetRelation(interp, objv[2]);
    if (first == nullptr) {
        return TCL_ERROR;
    }
    Kova_RelationPtr accumulated;
    Kova_ErrorInfo errInfo;
    Kova_ErrorInfoSetCmd(&errInfo, KOVA_CMD_RELATION, op);
    int count = objc - 3;
    Tcl_Obj *const *words = objv + 3;
    while (count > 0) {
        // "-using" where a relation belongs: a list without its relation.
        if (isUsingWord(words[0])) {
            return Kova_RelationCmdWrongArgs(interp, objv);
        }
        Kova_Relation *right = Kova_RelationCmdGetRelation(interp, words[0]);
        if (right == nullptr) {
            return TCL_ERROR;
        }
        ++words;
        --count;
        // A "-using" as the very last word has no list, as in "join r1 r2 -using". This check
        // gives parseJoinArgs its precondition that the list word exists.
        if (count == 1 && isUsingWord(words[0])) {
            return Kova_RelationCmdWrongArgs(interp, objv);
        }
        Kova_Relation *left = accumulated ? accumulated.get() : first;
        // Each step builds a new mapping, since the attributes are matched between that step's own
        // pair of relations.
        Kova_JoinMapPtr map(Kova_JoinMapNew(0, 0));
        if (parseJoinArgs(interp, &count, &words, left, right, map.get(), &errInfo)) {
            return TCL_ERROR;
        }
        Kova_Relation *result = joinOperator(left, right, map.get(), &errInfo);
        if (result == nullptr) {
            return Kova_RelationCmdError(interp, &errInfo);
        }
        accumulated.reset(result);
    }
    return Kova_RelationCmdSetResult(interp, accumulated.release());
}

// The semijoin and semiminus adapters fit the JoinOperator signature and ignore the error record,
// returning the call's result directly.
Kova_Relation *semiJoinOf(Kova_Relation *r1, Kova_Relation *r2, Kova_JoinMap *map, Kova_ErrorInfo *)
{
    return Kova_RelationSemiJoin(r1, r2, map);
}

Kova_Relation *semiMinusOf(Kova_Relation *r1, Kova_Relation *r2, Kova_JoinMap *map,
                           Kova_ErrorInfo *)
{
    return Kova_RelationSemiMinus(r1, r2, map);
}

} // namespace

int RelationUnionCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return foldSetOperator(interp, objc, objv, KOVA_OP_UNION, unionOf);
}

int RelationDunionCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return foldSetOperator(interp, objc, objv, KOVA_OP_DUNION, disjointUnionOf);
}

int RelationIntersectCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return foldSetOperator(interp, objc, objv, KOVA_OP_INTERSECT, Kova_RelationIntersect);
}

int RelationMinusCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return foldSetOperator(interp, objc, objv, KOVA_OP_MINUS, Kova_RelationMinus);
}

int RelationTimesCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return foldRelations(
        interp, objc, objv, KOVA_OP_TIMES,
        [](Kova_Relation *left, Kova_Relation *right, Tcl_Obj *rightObj, Kova_ErrorInfo *errInfo) {
            // Times reports a null result as a duplicate attribute, naming the right relation's
            // word.
            Kova_Relation *result = Kova_RelationTimes(left, right);
            if (result == nullptr) {
                Kova_ErrorInfoSetErrorObj(errInfo, KOVA_ERR_DUPLICATE_ATTR, rightObj);
            }
            return result;
        });
}

int RelationJoinCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return foldJoin(interp, objc, objv, KOVA_OP_JOIN, Kova_RelationJoin);
}

int RelationComposeCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return foldJoin(interp, objc, objv, KOVA_OP_COMPOSE, Kova_RelationCompose);
}

int RelationSemijoinCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return foldJoin(interp, objc, objv, KOVA_OP_SEMIJOIN, semiJoinOf);
}

int RelationSemiminusCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return foldJoin(interp, objc, objv, KOVA_OP_SEMIMINUS, semiMinusOf);
}

int RelationDivideCmd(Tcl_Interp *interp, int, Tcl_Obj *const objv[])
{
    // Division reads three relations from objv[2], objv[3] and objv[4] and passes them to
    // Kova_RelationDivide in that order.
    Kova_Relation *args[3];
    for (int i = 0; i < 3; ++i) {
        args[i] = Kova_RelationCmdGetRelation(interp, objv[2 + i]);
        if (args[i] == nullptr) {
            return TCL_ERROR;
        }
    }
    Kova_ErrorInfo errInfo;
    Kova_ErrorInfoSetCmd(&errInfo, KOVA_CMD_RELATION, KOVA_OP_DIVIDE);
    Kova_Relation *quotient = Kova_RelationDivide(args[0], args[1], args[2], &errInfo);
    if (quotient == nullptr) {
        return Kova_RelationCmdError(interp, &errInfo);
    }
    return Kova_RelationCmdSetResult(interp, quotient);
}

int RelationProjectCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    Kova_Relation *r = Kova_RelationCmdGetRelation(interp, objv[2]);
    if (r == nullptr) {
        return TCL_ERROR;
    }
    // The result keeps exactly the named attributes.
    Kova_IntVectorPtr attrs(Kova_TupleHeadingAttrsFromVect(r->heading, interp, objc - 3, objv + 3));
    if (!attrs) {
        return TCL_ERROR;
    }
    return Kova_RelationCmdSetResult(interp, Kova_RelationProject(r, attrs.get()));
}

int RelationEliminateCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    Kova_Relation *r = Kova_RelationCmdGetRelation(interp, objv[2]);
    if (r == nullptr) {
        return TCL_ERROR;
    }
    Kova_IntVectorPtr named(Kova_TupleHeadingAttrsFromVect(r->heading, interp, objc - 3, objv + 3));
    if (!named) {
        return TCL_ERROR;
    }
    // Eliminate projects onto the complement of the named offsets, so naming a and c of {a, b, c}
    // keeps b.
    Kova_IntVectorPtr kept(named->setComplement(Kova_RelationDegree(r)));
    return Kova_RelationCmdSetResult(interp, Kova_RelationProject(r, kept.get()));
}

int RelationRenameCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    Kova_Relation *r = Kova_RelationCmdGetRelation(interp, objv[2]);
    if (r == nullptr) {
        return TCL_ERROR;
    }
    if ((objc - 3) % 2 != 0) {
        Kova_InterpErrorInfo(interp, KOVA_CMD_RELATION, KOVA_OP_RENAME, KOVA_ERR_BAD_PAIRS_LIST,
                             "oldname / newname arguments must be given in pairs");
        return TCL_ERROR;
    }
    // Renames run on a copy, so the argument relation is untouched, and the copy is freed on
    // failure. The pairs apply in order and a later pair sees earlier renames, so "a b b c" ends
    // with a named c.
    Kova_RelationPtr result(Kova_RelationDup(r));
    Kova_ErrorInfo errInfo;
    Kova_ErrorInfoSetCmd(&errInfo, KOVA_CMD_RELATION, KOVA_OP_RENAME);
    for (int i = 3; i < objc; i += 2) {
        if (!Kova_RelationRenameAttribute(result.get(), Tcl_GetString(objv[i]),
                                          Tcl_GetString(objv[i + 1]), &errInfo)) {
            return Kova_RelationCmdError(interp, &errInfo);
        }
    }
    return Kova_RelationCmdSetResult(interp, result.release());
}
