// The subcommands that change a relvar, all in one frame: find the relvar,
// prepare, begin the change, guard against re-entry, work, end the change.
#include "kova_relvarcmd.h"
#include "kova_tupleobj.h"
#include "kova_relation_ops.h"
#include "kova_tclint.h"

#include <cstdio>

namespace
{

// Finds the relvar, converts its value and makes it the relvar's own.
Kova_Relvar *prepare(Tcl_Interp *interp, Kova_RelvarInfo *info, Tcl_Obj *name)
{
    Kova_Relvar *rv = Kova_RelvarObjLookup(interp, info, name);
    if (rv && Kova_RelvarObjCopyOnShared(interp, info, rv) != TCL_OK) {
        return nullptr;
    }
    return rv;
}

// The opening every modifying subcommand shares: the relvar that objv[2]
// names, prepared, and the subcommand's error record, given to `body`.
template <typename Body>
int onRelvar(Tcl_Interp *interp, Kova_RelvarInfo *info, Tcl_Obj *name, int op, Body body)
{
    Kova_Relvar *rv = prepare(interp, info, name);
    if (!rv) {
        return TCL_ERROR;
    }
    Kova_ErrorInfo errInfo;
    Kova_ErrorInfoSetCmd(&errInfo, KOVA_CMD_RELVAR, op);
    return body(rv, errInfo);
}

// Makes the relvar's value its own again after a script may have taken it.
int ready(Tcl_Interp *interp, Kova_Relvar *rv)
{
    if (Kova_RelvarObjConvert(interp, rv) != TCL_OK) {
        return TCL_ERROR;
    }
    return Kova_RelvarObjCopyOnShared(interp, rv->info, rv);
}

// Steps 3 to 6 of the frame around `work`, which returns a Tcl code and
// leaves its result in the interpreter: TCL_ERROR fails the change; any
// other code is the command's code once the change has ended well.
template <typename Work>
int modifyFrame(Tcl_Interp *interp, Kova_RelvarInfo *info, Kova_Relvar *rv, Tcl_Obj *nameObj,
                Kova_ErrorInfo *errInfo, Work work)
{
    if (!Kova_RelvarStartCommand(info, rv)) {
        Kova_ErrorInfoSetErrorObj(errInfo, KOVA_ERR_ONGOING_CMD, nameObj);
        Kova_InterpSetError(interp, errInfo);
        return TCL_ERROR;
    }
    if (rv->modifying) {
        Kova_ErrorInfoSetErrorObj(errInfo, KOVA_ERR_ONGOING_MODIFICATION, nameObj);
        Kova_InterpSetError(interp, errInfo);
        Kova_RelvarObjEndCmd(interp, info, 1);
        return TCL_ERROR;
    }
    rv->modifying = 1;
    ++info->changing;
    int code = TCL_ERROR;
    try {
        code = work();
    } catch (const Kova_NoMemory &e) {
        // Fails like any error of the work: the change is undone below.
        char text[40];
        snprintf(text, sizeof text, "%lu bytes", (unsigned long)e.bytes);
        Kova_ErrorInfoSetError(errInfo, KOVA_ERR_NO_MEMORY, text);
        Kova_InterpSetError(interp, errInfo);
    }
    --info->changing;
    rv->modifying = 0;
    // Constraint evaluation may replace the result: keep the work's. Only
    // an implicit transaction ends here, and within one no other relvar
    // can have changed (ONGOING_CMD), so only this relvar's constraints run.
    Kova_RelvarTransaction *inner = Kova_RelvarInnerTransaction(info);
    bool mayEvaluate = inner->isSingleCommand && rv->constraints->size() > 0;
    Tcl_InterpState state = mayEvaluate ? Tcl_SaveInterpState(interp, code) : nullptr;
    int ended = Kova_RelvarObjEndCmd(interp, info, code == TCL_ERROR);
    // Holes are closed once they outnumber the tuples, so a run of deletes
    // costs constant time each on the whole.
    if (rv->relObj->typePtr == &Kova_RelvarHoleyObjType && rv->holes > 32 &&
        rv->holes > Kova_RelvarCardinality(rv)) {
        Kova_RelvarCompact(rv);
    }
    if (!state) {
        return ended != TCL_OK ? TCL_ERROR : code;
    }
    if (ended != TCL_OK) {
        Tcl_DiscardInterpState(state);
        return TCL_ERROR;
    }
    return Tcl_RestoreInterpState(interp, state);
}

Kova_Relation *emptyLike(Kova_Relvar *rv)
{
    return Kova_RelationNew(Kova_RelvarRelation(rv)->heading);
}

int insertCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kova_RelvarInfo *info,
              bool unique, int op)
{
    return onRelvar(interp, info, objv[2], op, [&](Kova_Relvar *rv, Kova_ErrorInfo &errInfo) {
        return modifyFrame(interp, info, rv, objv[2], &errInfo, [&]() {
            Kova_RelationPtr result(emptyLike(rv));
            Kova_RelationReserve(result.get(), objc - 3);
            for (int i = 3; i < objc; ++i) {
                Kova_Tuple *t = Kova_RelvarObjInsertTuple(interp, rv, objv[i], &errInfo);
                if (!t) {
                    if (!unique) {
                        return TCL_ERROR;
                    }
                    Tcl_ResetResult(interp);
                    continue;
                }
                // Each inserted tuple is stored in the relvar alongside the
                // ones before it, so the result needs no duplicate check.
                if (t->heading == result->heading) {
                    Kova_RelationPushDistinct(result.get(), t);
                } else {
                    Kova_RelationAddTuple(result.get(), t);
                }
            }
            Tcl_SetObjResult(interp, Kova_RelationObjNew(result.release()));
            return TCL_OK;
        });
    });
}

// Runs the delete traces on the relvar's tuple equal to `t` and deletes it;
// *position receives where it was.
int deleteTuple(Tcl_Interp *interp, Kova_Relvar *rv, Kova_Tuple *t, int *position)
{
    Kova_TupleRef hold(t);
    if (Kova_RelvarObjHasTraces(rv, KOVA_TRACEOP_DELETE)) {
        Kova_ObjRef tupleObj(Kova_TupleObjNew(t));
        Tcl_Obj *traced = Kova_RelvarObjExecTraces(interp, rv, KOVA_TRACEOP_DELETE, nullptr,
                                                   tupleObj.get(), nullptr);
        if (!traced) {
            return TCL_ERROR;
        }
        Tcl_DecrRefCount(traced);
        if (ready(interp, rv) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    *position = Kova_RelvarPositionOf(rv, t);
    KOVA_ASSERT(*position >= 0);
    Kova_RelvarDeleteTuple(rv, *position);
    return TCL_OK;
}

// The first tuple at or after `pos`, skipping holes, or null at the end.
Kova_Tuple *tupleFrom(Kova_Relvar *rv, int *pos)
{
    Kova_Relation *r = Kova_RelvarRelation(rv);
    int card = Kova_RelationCardinality(r);
    while (*pos < card && Kova_RelationBegin(r)[*pos] == nullptr) {
        ++*pos;
    }
    return *pos < card ? Kova_RelationBegin(r)[*pos] : nullptr;
}

// Runs the relvar's value out to a script: no holes, a value of its own.
void compactResult(Tcl_Interp *interp, Kova_Relvar *rv)
{
    Kova_RelvarCompact(rv);
    Tcl_SetObjResult(interp, rv->relObj);
}

// Sets the tuple variable; TCL_ERROR with Tcl's message.
int setTupleVar(Tcl_Interp *interp, Kova_ScriptVar *var, Tcl_Obj *tupleObj)
{
    return var->set(interp, tupleObj);
}

// Unsets the tuple variable. Tcl keeps the interpreter's state across the
// variable's own unset traces; the state is saved here as well when the
// command fails, so that nothing can touch its error.
void unsetTupleVar(Tcl_Interp *interp, Kova_ScriptVar *var, int code)
{
    if (code == TCL_OK) {
        var->unset(interp);
        return;
    }
    Tcl_InterpState state = Tcl_SaveInterpState(interp, code);
    var->unset(interp);
    Tcl_RestoreInterpState(interp, state);
}

// Walks the relvar in order with the tuple variable set to each tuple and
// the expression evaluated for it. `onMatch(t, &pos)` handles a tuple that
// matches and sets where the walk goes on; a completion code other than
// TCL_OK ends the walk. Scripts may move positions (a read compacts the
// relvar), so each tuple is found again by value after them. The variable
// is unset at the end whatever the outcome, once it was set. The
// expression is word 4 of relvar delete and update.
template <typename OnMatch>
int forEachMatch(Tcl_Interp *interp, Kova_Relvar *rv, Tcl_Obj *varName, Tcl_Obj *expr,
                 OnMatch onMatch)
{
    Kova_ScriptVar var(varName);
    int code = TCL_OK;
    for (int pos = 0; code == TCL_OK;) {
        if ((code = ready(interp, rv)) != TCL_OK) {
            break;
        }
        Kova_Tuple *t = tupleFrom(rv, &pos);
        if (!t) {
            break;
        }
        Kova_TupleRef hold(t);
        Kova_ObjRef tupleObj(Kova_TupleObjNew(t));
        int match = 0;
        if ((code = setTupleVar(interp, &var, tupleObj.get())) != TCL_OK ||
            (code = Kova_EvalExprBoolean(interp, expr, 4, &match)) != TCL_OK) {
            break;
        }
        if (match) {
            code = onMatch(t, &pos);
        } else if ((code = ready(interp, rv)) == TCL_OK) {
            pos = Kova_RelvarPositionOf(rv, t) + 1;
        }
    }
    unsetTupleVar(interp, &var, code);
    return code;
}

// union, dunion and intersect: combine the current value with each word.
int combineCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kova_RelvarInfo *info, int op)
{
    return onRelvar(interp, info, objv[2], op, [&](Kova_Relvar *rv, Kova_ErrorInfo &errInfo) {
        return modifyFrame(interp, info, rv, objv[2], &errInfo, [&]() {
            Kova_RelvarCompact(rv);
            Kova_RelationPtr current(Kova_RelationShallowCopy(Kova_RelvarRelation(rv)));
            for (int i = 3; i < objc; ++i) {
                if (Tcl_ConvertToType(interp, objv[i], &Kova_RelationObjType) != TCL_OK) {
                    return TCL_ERROR;
                }
                Kova_Relation *value = Kova_RelationObjRelation(objv[i]);
                Kova_Relation *next =
                    op == KOVA_OP_INTERSECT
                        ? Kova_RelationIntersect(current.get(), value, &errInfo)
                        : Kova_RelationUnion(current.get(), value, op == KOVA_OP_DUNION, &errInfo);
                if (!next) {
                    Kova_InterpSetError(interp, &errInfo);
                    return TCL_ERROR;
                }
                current.reset(next);
            }
            Kova_ObjRef value(Kova_RelationObjNew(current.release()));
            if (Kova_RelvarObjSetWithTraces(interp, rv, value.get(), &errInfo) != TCL_OK) {
                return TCL_ERROR;
            }
            compactResult(interp, rv);
            return TCL_OK;
        });
    });
}

} // namespace

int RelvarInsertCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kova_RelvarInfo *info)
{
    return insertCmd(interp, objc, objv, info, false, KOVA_OP_INSERT);
}

int RelvarUinsertCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kova_RelvarInfo *info)
{
    return insertCmd(interp, objc, objv, info, true, KOVA_OP_UINSERT);
}

int RelvarDeleteCmd(Tcl_Interp *interp, int, Tcl_Obj *const objv[], Kova_RelvarInfo *info)
{
    return onRelvar(
        interp, info, objv[2], KOVA_OP_DELETE, [&](Kova_Relvar *rv, Kova_ErrorInfo &errInfo) {
            Tcl_Obj *varName = objv[3], *expr = objv[4];
            return modifyFrame(interp, info, rv, objv[2], &errInfo, [&]() {
                int deleted = 0;
                int code = forEachMatch(interp, rv, varName, expr, [&](Kova_Tuple *t, int *pos) {
                    int rc = ready(interp, rv);
                    if (rc == TCL_OK && (rc = deleteTuple(interp, rv, t, pos)) == TCL_OK) {
                        ++deleted;
                    }
                    return rc;
                });
                if (code == TCL_OK) {
                    Tcl_SetObjResult(interp, Tcl_NewIntObj(deleted));
                }
                return code;
            });
        });
}

int RelvarDeleteOneCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kova_RelvarInfo *info)
{
    return onRelvar(interp, info, objv[2], KOVA_OP_DELETEONE,
                    [&](Kova_Relvar *rv, Kova_ErrorInfo &errInfo) {
                        return modifyFrame(interp, info, rv, objv[2], &errInfo, [&]() {
                            int id;
                            Kova_RelvarKey key;
                            if (!key.fill(interp, rv, objc - 3, objv + 3, &id, &errInfo)) {
                                return TCL_ERROR;
                            }
                            // The identifier index holds a tuple equal to the relvar's; the
                            // position is looked up once, when the tuple is deleted.
                            Kova_Tuple *found = Kova_RelvarFindTupleById(rv, id, key.get());
                            int deleted = 0, pos;
                            if (found) {
                                Kova_RelvarPrefetch(rv, found);
                                if (deleteTuple(interp, rv, found, &pos) != TCL_OK) {
                                    return TCL_ERROR;
                                }
                                deleted = 1;
                            }
                            Tcl_SetObjResult(interp, Tcl_NewIntObj(deleted));
                            return TCL_OK;
                        });
                    });
}

int RelvarUpdateCmd(Tcl_Interp *interp, int, Tcl_Obj *const objv[], Kova_RelvarInfo *info)
{
    return onRelvar(
        interp, info, objv[2], KOVA_OP_UPDATE, [&](Kova_Relvar *rv, Kova_ErrorInfo &errInfo) {
            Tcl_Obj *varName = objv[3], *expr = objv[4], *script = objv[5];
            return modifyFrame(interp, info, rv, objv[2], &errInfo, [&]() {
                Kova_RelationPtr result(emptyLike(rv));
                int code = forEachMatch(interp, rv, varName, expr, [&](Kova_Tuple *t, int *pos) {
                    Kova_Tuple *now = t;
                    int rc = Kova_RelvarObjUpdateTuple(interp, rv, t, script, result.get(),
                                                       &errInfo, &now);
                    if (rc == TCL_OK || rc == TCL_BREAK) {
                        if (ready(interp, rv) != TCL_OK) {
                            return TCL_ERROR;
                        }
                        *pos = Kova_RelvarPositionOf(rv, now) + 1;
                    }
                    return rc;
                });
                if (code == TCL_ERROR) {
                    return TCL_ERROR;
                }
                Tcl_SetObjResult(interp, Kova_RelationObjNew(result.release()));
                return code == TCL_BREAK ? TCL_OK : code;
            });
        });
}

int RelvarUpdateOneCmd(Tcl_Interp *interp, int, Tcl_Obj *const objv[], Kova_RelvarInfo *info)
{
    return onRelvar(interp, info, objv[2], KOVA_OP_UPDATEONE,
                    [&](Kova_Relvar *rv, Kova_ErrorInfo &errInfo) {
                        Tcl_Obj *script = objv[5];
                        Kova_ScriptVar var(objv[3]);
                        Kova_HeldElements pairs;
                        if (pairs.split(interp, objv[4]) != TCL_OK) {
                            return TCL_ERROR;
                        }
                        int id;
                        Kova_RelvarKey key;
                        if (!key.fill(interp, rv, pairs.size(), pairs.data(), &id, &errInfo)) {
                            return TCL_ERROR;
                        }
                        // The identifier slot loads while the change begins.
                        Kova_RelvarPrefetchKey(rv, id, key.get());
                        return modifyFrame(interp, info, rv, objv[2], &errInfo, [&]() {
                            // The identifier slot loads while the variable is looked up, the
                            // tuple while the result is made.
                            var.prepare(interp);
                            Kova_Tuple *t = Kova_RelvarFindTupleById(rv, id, key.get());
                            if (t) {
                                __builtin_prefetch(t);
                            }
                            Kova_RelationPtr result(emptyLike(rv));
                            int code = TCL_OK;
                            if (t) {
                                Kova_RelvarPrefetch(rv, t);
                                Kova_ObjRef tupleObj(Kova_TupleObjNew(t));
                                code = setTupleVar(interp, &var, tupleObj.get());
                                if (code == TCL_OK) {
                                    code = Kova_RelvarObjUpdateTuple(
                                        interp, rv, t, script, result.get(), &errInfo, nullptr);
                                }
                                unsetTupleVar(interp, &var, code);
                            }
                            if (code == TCL_ERROR) {
                                return TCL_ERROR;
                            }
                            Tcl_SetObjResult(interp, Kova_RelationObjNew(result.release()));
                            return code;
                        });
                    });
}

int RelvarUpdatePerCmd(Tcl_Interp *interp, int, Tcl_Obj *const objv[], Kova_RelvarInfo *info)
{
    return onRelvar(
        interp, info, objv[2], KOVA_OP_UPDATEPER, [&](Kova_Relvar *rv, Kova_ErrorInfo &errInfo) {
            Tcl_Obj *valueObj = objv[3];
            if (Tcl_ConvertToType(interp, valueObj, &Kova_RelationObjType) != TCL_OK) {
                return TCL_ERROR;
            }
            Kova_ObjRef holdValue(valueObj);
            Kova_Relation *value = Kova_RelationObjRelation(valueObj);
            const Kova_TupleHeading *rh = Kova_RelvarRelation(rv)->heading;
            const Kova_TupleHeading *vh = value->heading;
            int vdeg = Kova_TupleHeadingSize(vh);
            // Offsets in the relvar's heading of the value's attributes.
            Kova_OpsVector<int> toRelvar(size_t(vdeg), -1);
            for (int i = 0; i < vdeg; ++i) {
                Kova_Attribute *a = Kova_TupleHeadingFetch(vh, i);
                int at = Kova_TupleHeadingIndexOf(rh, a->name);
                if (at < 0) {
                    Kova_ErrorInfoSetError(&errInfo, KOVA_ERR_UNKNOWN_ATTR, a->name);
                    return Kova_InterpSetError(interp, &errInfo), TCL_ERROR;
                }
                if (!Kova_AttributeEqual(a, Kova_TupleHeadingFetch(rh, at))) {
                    Kova_ErrorInfoSetError(&errInfo, KOVA_ERR_TYPE_MISMATCH, a->name);
                    return Kova_InterpSetError(interp, &errInfo), TCL_ERROR;
                }
                toRelvar[size_t(i)] = at;
            }
            // The identifiers the value covers, each with its attributes' offsets in
            // the value's heading (in the identifier's order).
            struct Covered {
                int id;
                Kova_IntVectorPtr valueAttrs;
            };
            Kova_OpsVector<Covered> covered;
            Kova_OpsVector<char> isKey(size_t(vdeg), 0);
            for (int id = 0; id < rv->idCount; ++id) {
                Kova_IntVector *attrs = rv->identifiers[id].idAttrs;
                Kova_IntVectorPtr inValue(Kova_IntVector::withCapacity(attrs->size()));
                for (Kova_IntVectorIter a = attrs->begin(); a != attrs->end(); ++a) {
                    for (int i = 0; i < vdeg; ++i) {
                        if (toRelvar[size_t(i)] == *a) {
                            inValue->pushBack(i);
                        }
                    }
                }
                int found = inValue->size();
                if (found == 0) {
                    continue;
                }
                if (found != attrs->size()) {
                    Kova_ErrorInfoSetErrorObj(&errInfo, KOVA_ERR_NOT_AN_IDENTIFIER, valueObj);
                    return Kova_InterpSetError(interp, &errInfo), TCL_ERROR;
                }
                for (Kova_IntVectorIter a = inValue->begin(); a != inValue->end(); ++a) {
                    isKey[size_t(*a)] = 1;
                }
                covered.push_back(Covered{id, std::move(inValue)});
            }
            if (covered.empty()) {
                Kova_ErrorInfoSetErrorObj(&errInfo, KOVA_ERR_NOT_AN_IDENTIFIER, valueObj);
                return Kova_InterpSetError(interp, &errInfo), TCL_ERROR;
            }
            return modifyFrame(interp, info, rv, objv[2], &errInfo, [&]() {
                Kova_RelationPtr result(emptyLike(rv));
                for (Kova_RelationIter vt = Kova_RelationBegin(value);
                     vt != Kova_RelationEnd(value); ++vt) {
                    if (ready(interp, rv) != TCL_OK) {
                        return TCL_ERROR;
                    }
                    Kova_Relation *r = Kova_RelvarRelation(rv);
                    // A key over the relvar's heading holding the value's key values.
                    Kova_Tuple *match = nullptr;
                    bool agree = true;
                    for (const Covered &c : covered) {
                        Kova_TupleRef key(Kova_TupleNew(r->heading));
                        for (Kova_IntVectorIter a = c.valueAttrs->begin(); a != c.valueAttrs->end();
                             ++a) {
                            int at = toRelvar[size_t(*a)];
                            Tcl_IncrRefCount((*vt)->values[*a]);
                            key->values[at] = (*vt)->values[*a];
                        }
                        Kova_Tuple *found = Kova_RelvarFindTupleById(rv, c.id, key.get());
                        if (!found || (match && !Kova_TupleEqualValues(found, match))) {
                            agree = false;
                            break;
                        }
                        match = found;
                    }
                    if (!agree) {
                        continue;
                    }
                    Kova_RelationIter pos = Kova_RelationFind(r, match, nullptr);
                    Kova_Tuple *current = *pos;
                    Kova_Tuple *updated = Kova_TupleDup(current);
                    for (int i = 0; i < vdeg; ++i) {
                        if (!isKey[size_t(i)]) {
                            Tcl_Obj *v = (*vt)->values[i];
                            Tcl_IncrRefCount(v);
                            Tcl_DecrRefCount(updated->values[toRelvar[size_t(i)]]);
                            updated->values[toRelvar[size_t(i)]] = v;
                        }
                    }
                    Kova_ObjRef newObj(Kova_TupleObjNew(updated));
                    if (Kova_RelvarObjTraceUpdate(interp, rv, current, newObj.get(), result.get(),
                                                  &errInfo, nullptr) != TCL_OK) {
                        return TCL_ERROR;
                    }
                }
                Tcl_SetObjResult(interp, Kova_RelationObjNew(result.release()));
                return TCL_OK;
            });
        });
}

int RelvarSetCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kova_RelvarInfo *info)
{
    Kova_Relvar *rv = prepare(interp, info, objv[2]);
    if (!rv) {
        return TCL_ERROR;
    }
    if (objc == 3) {
        compactResult(interp, rv);
        return TCL_OK;
    }
    Kova_ErrorInfo errInfo;
    Kova_ErrorInfoSetCmd(&errInfo, KOVA_CMD_RELVAR, KOVA_OP_SET);
    Kova_ObjRef value(objv[3]);
    if (Tcl_ConvertToType(interp, value.get(), &Kova_RelationObjType) != TCL_OK) {
        return TCL_ERROR;
    }
    const Kova_TupleHeading *vh = Kova_RelationObjRelation(value.get())->heading;
    if (!Kova_TupleHeadingEqual(vh, Kova_RelvarRelation(rv)->heading)) {
        char *text = Kova_TupleHeadingStringOf(vh);
        Kova_ErrorInfoSetError(&errInfo, KOVA_ERR_HEADING_NOT_EQUAL, text);
        ckfree(text);
        Kova_InterpSetError(interp, &errInfo);
        return TCL_ERROR;
    }
    return modifyFrame(interp, info, rv, objv[2], &errInfo, [&]() {
        if (Kova_RelvarObjSetWithTraces(interp, rv, value.get(), &errInfo) != TCL_OK) {
            return TCL_ERROR;
        }
        compactResult(interp, rv);
        return TCL_OK;
    });
}

int RelvarUnionCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kova_RelvarInfo *info)
{
    return combineCmd(interp, objc, objv, info, KOVA_OP_UNION);
}

int RelvarDunionCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kova_RelvarInfo *info)
{
    return combineCmd(interp, objc, objv, info, KOVA_OP_DUNION);
}

int RelvarIntersectCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Kova_RelvarInfo *info)
{
    return combineCmd(interp, objc, objv, info, KOVA_OP_INTERSECT);
}

int RelvarMinusCmd(Tcl_Interp *interp, int, Tcl_Obj *const objv[], Kova_RelvarInfo *info)
{
    return onRelvar(
        interp, info, objv[2], KOVA_OP_MINUS, [&](Kova_Relvar *rv, Kova_ErrorInfo &errInfo) {
            Kova_ObjRef valueObj(objv[3]);
            if (Tcl_ConvertToType(interp, valueObj.get(), &Kova_RelationObjType) != TCL_OK) {
                return TCL_ERROR;
            }
            return modifyFrame(interp, info, rv, objv[2], &errInfo, [&]() {
                Kova_RelvarCompact(rv);
                Kova_Relation *diff = Kova_RelationMinus(
                    Kova_RelvarRelation(rv), Kova_RelationObjRelation(valueObj.get()), &errInfo);
                if (!diff) {
                    Kova_InterpSetError(interp, &errInfo);
                    return TCL_ERROR;
                }
                Kova_ObjRef value(Kova_RelationObjNew(diff));
                if (Kova_RelvarObjSetWithTraces(interp, rv, value.get(), &errInfo) != TCL_OK) {
                    return TCL_ERROR;
                }
                compactResult(interp, rv);
                return TCL_OK;
            });
        });
}
