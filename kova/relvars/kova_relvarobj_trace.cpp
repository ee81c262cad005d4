// Variable and transaction traces, and the tuple and value steps that run
// them: insert, update and whole-value replacement.
#include "kova_relvarobj.h"
#include "kova_tupleobj.h"
#include "kova_tclint.h"

#include <cstring>

namespace
{

// Parallel to opsBits: the position of each word is the index of its bit.
const char *const opsTable[] = {"delete", "insert", "set", "unset", "update", nullptr};
const int opsBits[] = {KOVA_TRACEOP_DELETE, KOVA_TRACEOP_INSERT, KOVA_TRACEOP_SET,
                       KOVA_TRACEOP_UNSET, KOVA_TRACEOP_UPDATE};

const char *opName(int op)
{
    for (int i = 0; opsTable[i]; ++i) {
        if (opsBits[i] == op) {
            return opsTable[i];
        }
    }
    // op must be exactly one bit. A combination of bits, or an unknown one, yields the empty
    // string.
    return "";
}

// The command prefixes of the records whose bits include `op`, newest first,
// held: a callback may add or remove traces while they run.
void matchingPrefixes(const Kova_TraceInfo *list, int op, Kova_OpsVector<Tcl_Obj *> &out)
{
    for (const Kova_TraceInfo *t = list; t; t = t->next) {
        if (t->flags & op) {
            // Each prefix gets a reference here that releaseAll must drop. Without it, a callback
            // removing its trace could free a prefix that is still queued.
            Tcl_IncrRefCount(t->command);
            out.push_back(t->command);
        }
    }
}

void releaseAll(Kova_OpsVector<Tcl_Obj *> &objs)
{
    for (Tcl_Obj *o : objs) {
        Tcl_DecrRefCount(o);
    }
    objs.clear();
}

// Invokes prefix + words; TCL_OK or the callback's code.
int invokePrefix(Tcl_Interp *interp, Tcl_Obj *prefix, int wordc, Tcl_Obj *const words[])
{
    int prefc;
    Tcl_Obj **prefv;
    if (Tcl_ListObjGetElements(interp, prefix, &prefc, &prefv) != TCL_OK) {
        return TCL_ERROR;
    }
    // The prefix elements are copied out of the list's own array before evaluation, since the
    // callback could change that list.
    Kova_OpsVector<Tcl_Obj *> objv(prefv, prefv + prefc);
    objv.insert(objv.end(), words, words + wordc);
    for (Tcl_Obj *o : objv) {
        Tcl_IncrRefCount(o);
    }
    // Flags are 0, so the command runs at the current level and its code is passed back unchanged.
    int code = Tcl_EvalObjv(interp, int(objv.size()), objv.data(), 0);
    releaseAll(objv);
    return code;
}

bool hasTraces(const Kova_Relvar *rv, int op)
{
    // A nonzero traceOp means callbacks for this relvar are already running. Nested operations
    // then run with no traces at all, so they cannot re-enter.
    if (rv->traceOp != 0) {
        return false;
    }
    for (const Kova_TraceInfo *t = rv->traces; t; t = t->next) {
        if (t->flags & op) {
            return true;
        }
    }
    return false;
}

int ready(Tcl_Interp *interp, Kova_Relvar *rv)
{
    if (Kova_RelvarObjConvert(interp, rv) != TCL_OK) {
        return TCL_ERROR;
    }
    // Conversion and copy-on-shared run before each change, so the relvar's relation is one it can
    // modify in place.
    return Kova_RelvarObjCopyOnShared(interp, rv->info, rv);
}

} // namespace

int Kova_RelvarObjHasTraces(const Kova_Relvar *rv, int op)
{
    return hasTraces(rv, op);
}

int Kova_RelvarObjDecodeTraceOps(Tcl_Interp *interp, Tcl_Obj *list, int *flags)
{
    Kova_HeldElements elems;
    if (elems.split(interp, list) != TCL_OK) {
        return TCL_ERROR;
    }
    // An empty list is rejected with its own message. Tcl_GetIndexFromObj would never see it.
    if (elems.size() == 0) {
        Tcl_SetObjResult(
            interp,
            Tcl_NewStringObj(
                "bad operation list: must be one or more of delete, insert, update, set or unset",
                -1));
        return TCL_ERROR;
    }
    int bits = 0;
    for (int i = 0; i < elems.size(); ++i) {
        int index;
        if (Tcl_GetIndexFromObj(interp, elems[i], opsTable, "traceOp", 0, &index) != TCL_OK) {
            return TCL_ERROR;
        }
        // For example, {insert update} gives INSERT|UPDATE. Repeated words add nothing.
        bits |= opsBits[index];
    }
    *flags = bits;
    return TCL_OK;
}

Tcl_Obj *Kova_RelvarObjEncodeTraceFlag(int flags)
{
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    // Words follow table order, not the order given at decode time.
    for (int i = 0; opsTable[i]; ++i) {
        if (flags & opsBits[i]) {
            Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(opsTable[i], -1));
        }
    }
    return list;
}

Tcl_Obj *Kova_RelvarObjExecTraces(Tcl_Interp *interp, Kova_Relvar *rv, int op,
                                  const Tcl_ObjType *type, Tcl_Obj *value, Tcl_Obj *newValue)
{
    // The value handed to callbacks starts as the new value when one is given, and otherwise as
    // the only value.
    Kova_ObjRef current(newValue ? newValue : value);
    if (!hasTraces(rv, op)) {
        Tcl_Obj *out = current.get();
        // A non-null return always carries a reference the caller must drop, with traces or
        // without. Null means a callback failed.
        if (out) {
            Tcl_IncrRefCount(out);
        }
        return out;
    }
    Kova_OpsVector<Tcl_Obj *> prefixes;
    matchingPrefixes(rv->traces, op, prefixes);
    Kova_ObjRef opWord(Tcl_NewStringObj(opName(op), -1));
    Kova_ObjRef nameWord(Tcl_NewStringObj(rv->name, -1));
    Kova_ObjRef oldValue(value);
    rv->traceOp = op;
    Kova_RelvarInfo *info = rv->info;
    bool failed = false;
    for (Tcl_Obj *prefix : prefixes) {
        Tcl_Obj *words[4] = {opWord.get(), nameWord.get(), nullptr, nullptr};
        int wordc = 2;
        // Update callbacks get op, name, old and new. Insert and set get op, name and the value.
        // Unset, with no value, gets only op and name.
        if (newValue) {
            words[wordc++] = oldValue.get();
            words[wordc++] = current.get();
        } else if (value) {
            words[wordc++] = current.get();
        }
        if (invokePrefix(interp, prefix, wordc, words) != TCL_OK) {
            failed = true;
            break;
        }
        // With a type, each callback's result replaces the value and is passed to the next
        // callback. For example, an insert callback may return a changed tuple. Without a type,
        // results are ignored.
        if (type) {
            Kova_ObjRef taken(Tcl_GetObjResult(interp));
            Tcl_ResetResult(interp);
            // A result that cannot be converted to the expected type stops the chain as a failure.
            if (Tcl_ConvertToType(interp, taken.get(), type) != TCL_OK) {
                failed = true;
                break;
            }
            current = taken;
        }
    }
    // An unset callback may have unset the relvar itself.
    if (Kova_RelvarFind(info, Tcl_GetString(nameWord.get())) == rv) {
        rv->traceOp = 0;
    }
    releaseAll(prefixes);
    if (failed) {
        return nullptr;
    }
    Tcl_Obj *out = current.get();
    if (out) {
        Tcl_IncrRefCount(out);
    }
    return out;
}

void Kova_RelvarObjExecUnsetTraces(Tcl_Interp *interp, Kova_Relvar *rv)
{
    // Unset callbacks cannot change the result or error: the interpreter state is saved and
    // restored around them, and the value returned is dropped.
    Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
    Tcl_Obj *out =
        Kova_RelvarObjExecTraces(interp, rv, KOVA_TRACEOP_UNSET, nullptr, nullptr, nullptr);
    if (out) {
        Tcl_DecrRefCount(out);
    }
    Tcl_RestoreInterpState(interp, state);
}

void Kova_RelvarObjExecEvalTraces(Tcl_Interp *interp, Kova_RelvarInfo *info, int begin, int depth)
{
    if (!info->transactionTraces) {
        return;
    }
    Kova_OpsVector<Tcl_Obj *> prefixes;
    matchingPrefixes(info->transactionTraces, KOVA_TRACEOP_EVAL, prefixes);
    Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
    // Callbacks receive: transaction begin|end depth. Errors from them are ignored, and the
    // interpreter state is restored afterwards.
    Kova_ObjRef words[3] = {Kova_ObjRef(Tcl_NewStringObj("transaction", -1)),
                            Kova_ObjRef(Tcl_NewStringObj(begin ? "begin" : "end", -1)),
                            Kova_ObjRef(Tcl_NewIntObj(depth))};
    Tcl_Obj *wordv[3] = {words[0].get(), words[1].get(), words[2].get()};
    for (Tcl_Obj *prefix : prefixes) {
        invokePrefix(interp, prefix, 3, wordv);
    }
    Tcl_RestoreInterpState(interp, state);
    releaseAll(prefixes);
}

Kova_Tuple *Kova_RelvarObjInsertTuple(Tcl_Interp *interp, Kova_Relvar *rv, Tcl_Obj *nameValueList,
                                      Kova_ErrorInfo *errInfo)
{
    if (ready(interp, rv) != TCL_OK) {
        return nullptr;
    }
    Kova_Relation *r = Kova_RelvarRelation(rv);
    Kova_TupleRef tuple;
    Kova_ObjRef finalObj;
    // The fast path runs only with no insert traces. A tuple read quietly from a full list skips
    // the partial build and the tuple object.
    if (!hasTraces(rv, KOVA_TRACEOP_INSERT)) {
        // A complete list is read straight into a tuple of the relvar's
        // heading; anything else takes the general path below, which also
        // reports the errors.
        Kova_TupleRef full(Kova_TupleNew(r->heading));
        Kova_ErrorInfo quiet;
        if (Kova_TupleSetFromObj(full.get(), nullptr, nameValueList, &quiet) == TCL_OK) {
            tuple = full;
        }
    }
    if (!tuple) {
        Kova_Tuple *partial =
            Kova_TuplePartialSetFromObj(r->heading, interp, nameValueList, errInfo);
        if (!partial) {
            return nullptr;
        }
        Kova_ObjRef partialObj(Kova_TupleObjNew(partial));
        Tcl_Obj *traced = Kova_RelvarObjExecTraces(interp, rv, KOVA_TRACEOP_INSERT,
                                                   &Kova_TupleObjType, partialObj.get(), nullptr);
        if (!traced) {
            return nullptr;
        }
        finalObj.reset(traced);
        Tcl_DecrRefCount(traced);
        // The relvar is made ready again, since callbacks may have run other commands on it, and
        // the relation is fetched anew.
        if (ready(interp, rv) != TCL_OK) {
            return nullptr;
        }
        r = Kova_RelvarRelation(rv);
        Kova_Tuple *t = Kova_TupleObjTuple(finalObj.get());
        // A callback may return a tuple of some other heading. Only one equal to the relvar's own
        // heading is inserted.
        if (!Kova_TupleHeadingEqual(t->heading, r->heading)) {
            Kova_ErrorInfoSetErrorObj(errInfo, KOVA_ERR_HEADING_NOT_EQUAL, finalObj.get());
            Kova_InterpSetError(interp, errInfo);
            return nullptr;
        }
        tuple.reset(t);
    }
    if (!Kova_RelvarInsertTuple(rv, tuple.get(), nullptr, errInfo)) {
        Kova_InterpSetError(interp, errInfo);
        return nullptr;
    }
    // The new tuple is appended, so the last one in the relation is the one just inserted.
    return Kova_RelationEnd(Kova_RelvarRelation(rv))[-1];
}

int Kova_RelvarObjUpdateTuple(Tcl_Interp *interp, Kova_Relvar *rv, Kova_Tuple *old, Tcl_Obj *script,
                              Kova_Relation *result, Kova_ErrorInfo *errInfo, Kova_Tuple **stored)
{
    // The script is word 5 of relvar update and updateone.
    int code = Kova_EvalBody(interp, script, 5);
    // continue and return count as a normal finish. break and other codes are returned unchanged
    // with nothing updated.
    if (code == TCL_OK || code == TCL_RETURN || code == TCL_CONTINUE) {
        Kova_ObjRef newTuple(Tcl_GetObjResult(interp));
        Tcl_ResetResult(interp);
        return Kova_RelvarObjTraceUpdate(interp, rv, old, newTuple.get(), result, errInfo, stored);
    }
    if (code == TCL_ERROR) {
        Tcl_AppendObjToErrorInfo(interp, Tcl_ObjPrintf("\n    (\"in ::kova::%s %s\" body line %d)",
                                                       Kova_ErrorInfoGetCommand(errInfo),
                                                       Kova_ErrorInfoGetOption(errInfo),
                                                       Tcl_GetErrorLine(interp)));
    }
    return code;
}

int Kova_RelvarObjTraceUpdate(Tcl_Interp *interp, Kova_Relvar *rv, Kova_Tuple *old,
                              Tcl_Obj *newTuple, Kova_Relation *result, Kova_ErrorInfo *errInfo,
                              Kova_Tuple **stored)
{
    // The old tuple is held until the end, because it is still needed to find its position after
    // the relvar changes.
    Kova_TupleRef holdOld(old);
    if (Tcl_ConvertToType(interp, newTuple, &Kova_TupleObjType) != TCL_OK) {
        return TCL_ERROR;
    }
    Kova_ObjRef finalObj(newTuple);
    if (hasTraces(rv, KOVA_TRACEOP_UPDATE)) {
        Kova_ObjRef oldObj(Kova_TupleObjNew(old));
        Tcl_Obj *traced = Kova_RelvarObjExecTraces(interp, rv, KOVA_TRACEOP_UPDATE,
                                                   &Kova_TupleObjType, oldObj.get(), newTuple);
        if (!traced) {
            return TCL_ERROR;
        }
        finalObj.reset(traced);
        Tcl_DecrRefCount(traced);
    }
    // Callbacks may have changed the relvar, so it is made ready again before the heading check
    // and the update.
    if (ready(interp, rv) != TCL_OK) {
        return TCL_ERROR;
    }
    Kova_Tuple *t = Kova_TupleObjTuple(finalObj.get());
    if (!Kova_TupleHeadingEqual(t->heading, Kova_RelvarRelation(rv)->heading)) {
        Kova_ErrorInfoSetErrorObj(errInfo, KOVA_ERR_HEADING_NOT_EQUAL, finalObj.get());
        Kova_InterpSetError(interp, errInfo);
        return TCL_ERROR;
    }
    Kova_TupleRef hold(t);
    Kova_RelationPrefetch(Kova_RelvarRelation(rv), t);
    // The position is looked up only after the traces have run, so changes made by a callback
    // cannot leave a stale index.
    int position = Kova_RelvarPositionOf(rv, old);
    KOVA_ASSERT(position >= 0);
    if (!Kova_RelvarUpdateTuple(rv, position, t, nullptr, errInfo)) {
        Kova_InterpSetError(interp, errInfo);
        return TCL_ERROR;
    }
    // The stored tuple is read back from its position, since the relvar may keep its own tuple
    // instead of t.
    Kova_Tuple *now = Kova_RelationBegin(Kova_RelvarRelation(rv))[position];
    // An empty result with the very same heading object takes the tuple directly. Otherwise
    // Kova_RelationAddTuple inserts it.
    if (Kova_RelationCardinality(result) == 0 && now->heading == result->heading) {
        Kova_RelationPushDistinct(result, now); // the first tuple: nothing to compare with
    } else {
        Kova_RelationAddTuple(result, now);
    }
    if (stored) {
        *stored = now;
    }
    return TCL_OK;
}

int Kova_RelvarObjSetWithTraces(Tcl_Interp *interp, Kova_Relvar *rv, Tcl_Obj *value,
                                Kova_ErrorInfo *errInfo)
{
    // Traces always run through here. With none, the value comes back with an added reference,
    // which finalObj takes over.
    Tcl_Obj *traced = Kova_RelvarObjExecTraces(interp, rv, KOVA_TRACEOP_SET, &Kova_RelationObjType,
                                               value, nullptr);
    if (!traced) {
        return TCL_ERROR;
    }
    Kova_ObjRef finalObj(traced);
    Tcl_DecrRefCount(traced);
    if (ready(interp, rv) != TCL_OK) {
        return TCL_ERROR;
    }
    Kova_Relation *fin = Kova_RelationObjRelation(finalObj.get());
    if (!Kova_TupleHeadingEqual(fin->heading, Kova_RelvarRelation(rv)->heading)) {
        // The heading text is allocated for the error and freed right after it is copied into
        // errInfo.
        char *text = Kova_TupleHeadingStringOf(fin->heading);
        Kova_ErrorInfoSetError(errInfo, KOVA_ERR_HEADING_NOT_EQUAL, text);
        ckfree(text);
        Kova_InterpSetError(interp, errInfo);
        return TCL_ERROR;
    }
    if (!Kova_RelvarSetRelation(rv, fin, errInfo)) {
        Kova_InterpSetError(interp, errInfo);
        return TCL_ERROR;
    }
    return TCL_OK;
}
