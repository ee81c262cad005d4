// Relation subcommands of the set operators, the join family, division,
// projection and renaming. The multi-relation ones fold left to right.
#include "kova_relationcmd.h"

#include <cstring>

namespace
{

typedef Kova_Relation *SetOperator(Kova_Relation *, Kova_Relation *, Kova_ErrorInfo *);

// Applies `apply` to the first two relations, then to the accumulated
// result and each further relation in turn.
template <typename Apply>
int foldRelations(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int op, Apply apply)
{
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
        Kova_Relation *left = accumulated ? accumulated.get() : first;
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
    return foldRelations(
        interp, objc, objv, op,
        [setOperator](Kova_Relation *left, Kova_Relation *right, Tcl_Obj *,
                      Kova_ErrorInfo *errInfo) { return setOperator(left, right, errInfo); });
}

Kova_Relation *unionOf(Kova_Relation *r1, Kova_Relation *r2, Kova_ErrorInfo *errInfo)
{
    return Kova_RelationUnion(r1, r2, 0, errInfo);
}

Kova_Relation *disjointUnionOf(Kova_Relation *r1, Kova_Relation *r2, Kova_ErrorInfo *errInfo)
{
    return Kova_RelationUnion(r1, r2, 1, errInfo);
}

typedef Kova_Relation *JoinOperator(Kova_Relation *, Kova_Relation *, Kova_JoinMap *,
                                    Kova_ErrorInfo *);

// The join family: after each relation from the second on, an optional
// "-using" list names the join attributes of the accumulated result (left)
// and that relation (right).
int foldJoin(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int op,
             JoinOperator *joinOperator)
{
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
        if (Kova_IsUsingWord(words[0])) {
            return Kova_RelationCmdWrongArgs(interp, objv);
        }
        Kova_Relation *right = Kova_RelationCmdGetRelation(interp, words[0]);
        if (right == nullptr) {
            return TCL_ERROR;
        }
        ++words;
        --count;
        if (count == 1 && Kova_IsUsingWord(words[0])) {
            return Kova_RelationCmdWrongArgs(interp, objv);
        }
        Kova_Relation *left = accumulated ? accumulated.get() : first;
        Kova_JoinMapPtr map(Kova_JoinMapNew(0, 0));
        if (Kova_RelationObjParseJoinArgs(interp, &count, &words, left, right, map.get(),
                                          &errInfo)) {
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
    Kova_IntVectorPtr kept(Kova_IntVectorSetComplement(named.get(), Kova_RelationDegree(r)));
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
