// Relvars seen from Tcl: names, the mirrored variable and its write trace,
// copy-on-shared, key tuples, creation and deletion, and the ends of
// changes and transactions.
#include "kova_relvarobj.h"

#include <cstring>

#include <lumo/no_throw.h>

namespace
{

// The message Tcl reports as the error of a refused write to a relvar's variable.
const char refusedWrite[] = "relvar may only be modified using \"::kova::relvar\" command";

// The trace is given the relvar itself, so a write through any name of the
// variable (an upvar alias, a global declaration) is refused the same way.
// It also hears the variable being unset, so that a value the script still
// holds elsewhere is never changed in place afterwards.
char *relvarTraceProc(ClientData clientData, Tcl_Interp *interp, const char *, const char *,
                      int flags)
{
    // Nothing is done while the interpreter is being destroyed, because the write-back below would
    // set a variable in an interpreter being torn down.
    if (flags & TCL_INTERP_DESTROYED) {
        return nullptr;
    }
    Kova_Relvar *rv = static_cast<Kova_Relvar *>(clientData);
    // Tcl drops a variable's traces when it is unset. varGone records that, so the next
    // Kova_RelvarObjCopyOnShared duplicates the value and stores it again with a new trace,
    // instead of changing in place a value the script may still hold.
    if (flags & TCL_TRACE_UNSETS) {
        rv->varGone = 1;
        return nullptr;
    }
    if (flags & TCL_TRACE_READS) {
        // A script is about to see the value: close the holes of deletes.
        if (rv->relObj->typePtr == &Kova_RelvarHoleyObjType) {
            Kova_RelvarCompact(rv);
        }
        return nullptr;
    }
    // On a write, the relvar's own value is put back first and then the message is returned, so
    // the write fails and the variable still shows the relvar. Tcl disables this variable's traces
    // while a trace runs, so the store does not come back here.
    Tcl_SetVar2Ex(interp, rv->name, nullptr, rv->relObj, TCL_GLOBAL_ONLY);
    return const_cast<char *>(refusedWrite);
}

// This is the noexcept entry Tcl calls. The work runs inside lumo::GuardTrace from the no-throw
// header, so a C++ exception is not meant to unwind into Tcl.
char *relvarTrace(ClientData clientData, Tcl_Interp *interp, const char *name1, const char *name2,
                  int flags) noexcept
{
    return lumo::GuardTrace(
        [&] { return relvarTraceProc(clientData, interp, name1, name2, flags); });
}

// traceOn and traceOff share these flags because Tcl_UntraceVar2 removes a trace only when the
// flags, procedure and clientData all match those it was created with.
const int traceFlags = TCL_TRACE_READS | TCL_TRACE_WRITES | TCL_TRACE_UNSETS | TCL_GLOBAL_ONLY;

void traceOn(Tcl_Interp *interp, Kova_Relvar *rv)
{
    Tcl_TraceVar2(interp, rv->name, nullptr, traceFlags, relvarTrace, rv);
    // A fresh trace means the variable exists again, so the unset mark is cleared.
    rv->varGone = 0;
}

void traceOff(Tcl_Interp *interp, Kova_Relvar *rv)
{
    Tcl_UntraceVar2(interp, rv->name, nullptr, traceFlags, relvarTrace, rv);
}

// Stores the relvar's value into its variable with the trace lifted.
int storeVariable(Tcl_Interp *interp, Kova_Relvar *rv)
{
    // A script's own write trace on the variable runs here; outside a
    // transaction it could even unset the relvar.
    Kova_RelvarInfo *info = rv->info;
    // The name is copied first because a trace script run by the store may delete the relvar and
    // free rv->name.
    Kova_ObjRef name(Tcl_NewStringObj(rv->name, -1));
    traceOff(interp, rv);
    Tcl_Obj *set =
        Tcl_SetVar2Ex(interp, rv->name, nullptr, rv->relObj, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
    // If the relvar was deleted or replaced under the same name during the store, UNKNOWN_NAME is
    // reported and no trace is put back. A failed store still gets its trace back and returns
    // TCL_ERROR with Tcl's message.
    if (Kova_RelvarFind(info, Tcl_GetString(name.get())) != rv) {
        Kova_InterpErrorInfoObj(interp, KOVA_CMD_RELVAR, KOVA_OP_NONE, KOVA_ERR_UNKNOWN_NAME,
                                name.get());
        return TCL_ERROR;
    }
    traceOn(interp, rv);
    return set ? TCL_OK : TCL_ERROR;
}

// The identifier list as attribute offsets, ascending; null with the error
// reported under "create".
Kova_IntVector *identifierAttrs(Tcl_Interp *interp, const Kova_TupleHeading *heading, Tcl_Obj *list,
                                Kova_ErrorInfo *errInfo)
{
    // A list that does not split keeps Tcl's message. An empty list is an IDENTIFIER_FORMAT error.
    Kova_HeldElements elems;
    if (elems.split(interp, list) != TCL_OK) {
        return nullptr;
    }
    if (elems.size() == 0) {
        Kova_ErrorInfoSetErrorObj(errInfo, KOVA_ERR_IDENTIFIER_FORMAT, list);
        Kova_InterpSetError(interp, errInfo);
        return nullptr;
    }
    // attrs owns the vector until release, so each early return frees it.
    Kova_IntVectorPtr attrs(Kova_IntVector::withCapacity(elems.size()));
    for (int i = 0; i < elems.size(); ++i) {
        int offset = Kova_TupleHeadingIndexOf(heading, Tcl_GetString(elems[i]));
        if (offset < 0) {
            Kova_ErrorInfoSetErrorObj(errInfo, KOVA_ERR_UNKNOWN_ATTR, elems[i]);
            Kova_InterpSetError(interp, errInfo);
            return nullptr;
        }
        // setAdd fails on a repeated offset. For example, {a b a} is reported as DUP_ATTR_IN_ID
        // with the whole list.
        if (!attrs->setAdd(offset)) {
            Kova_ErrorInfoSetErrorObj(errInfo, KOVA_ERR_DUP_ATTR_IN_ID, list);
            Kova_InterpSetError(interp, errInfo);
            return nullptr;
        }
    }
    // Sorting makes the offsets order-free. With a at 0 and b at 1, {b a} gives {1 0}, which sorts
    // to {0 1}, the same as {a b}, so the subset checks in Kova_RelvarObjNew compare like with
    // like.
    attrs->sort();
    return attrs.release();
}

void popTransaction(Kova_RelvarInfo *info)
{
    Kova_RelvarPopTransaction(info);
}

} // namespace

// ---- names

int relvarNameIsAbsName(const char *name)
{
    // A name is absolute only if it starts with "::". A single ":" is not absolute.
    return strlen(name) > 1 && name[0] == ':' && name[1] == ':';
}

void relvarResolveName(Tcl_Interp *interp, const char *name, Tcl_DString *resolved)
{
    Tcl_DStringInit(resolved);
    // A relative name gets the current namespace prefixed. In the global namespace (no parent)
    // only "::" is added, because its fullName is already "::" and would otherwise give "::::r".
    // In ::app, "r" becomes "::app::r"; at global level, "r" becomes "::r".
    if (!relvarNameIsAbsName(name)) {
        Tcl_Namespace *ns = Tcl_GetCurrentNamespace(interp);
        if (ns->parentPtr != nullptr) {
            Tcl_DStringAppend(resolved, ns->fullName, -1);
        }
        Tcl_DStringAppend(resolved, "::", 2);
    }
    Tcl_DStringAppend(resolved, name, -1);
}

Kova_Relvar *Kova_RelvarObjFindRelvar(Tcl_Interp *interp, Kova_RelvarInfo *info, const char *name)
{
    Kova_Relvar *rv;
    if (relvarNameIsAbsName(name)) {
        rv = Kova_RelvarFind(info, name);
    } else {
        Tcl_DString resolved;
        relvarResolveName(interp, name, &resolved);
        rv = Kova_RelvarFind(info, Tcl_DStringValue(&resolved));
        Tcl_DStringFree(&resolved);
        // A relative name not found in the current namespace is tried again in the global
        // namespace. In ::app, "r" tries "::app::r" and then "::r". The DString was freed, so it
        // must be initialised again before reuse.
        if (!rv && Tcl_GetCurrentNamespace(interp)->parentPtr != nullptr) {
            Tcl_DStringInit(&resolved);
            Tcl_DStringAppend(&resolved, "::", 2);
            Tcl_DStringAppend(&resolved, name, -1);
            rv = Kova_RelvarFind(info, Tcl_DStringValue(&resolved));
            Tcl_DStringFree(&resolved);
        }
    }
    // The error names the relvar as the caller wrote it, not in its resolved form.
    if (!rv) {
        Kova_InterpErrorInfo(interp, KOVA_CMD_RELVAR, KOVA_OP_NONE, KOVA_ERR_UNKNOWN_NAME, name);
    }
    return rv;
}

int Kova_RelvarObjConvert(Tcl_Interp *interp, Kova_Relvar *rv)
{
    // A value with delete holes is already in a form the relvar works on and is left alone. Any
    // other type, such as one a script's use turned it into, is converted back, which fails with
    // Tcl's message if the string is not a relation.
    if (rv->relObj->typePtr == &Kova_RelvarHoleyObjType) {
        return TCL_OK;
    }
    return Tcl_ConvertToType(interp, rv->relObj, &Kova_RelationObjType);
}

Kova_Relvar *Kova_RelvarObjLookup(Tcl_Interp *interp, Kova_RelvarInfo *info, Tcl_Obj *name)
{
    Kova_Relvar *rv = Kova_RelvarObjFindRelvar(interp, info, Tcl_GetString(name));
    // A lookup failure was already reported by the find. A conversion failure leaves Tcl's
    // message.
    if (rv && Kova_RelvarObjConvert(interp, rv) != TCL_OK) {
        return nullptr;
    }
    return rv;
}

int Kova_RelvarObjCopyOnShared(Tcl_Interp *interp, Kova_RelvarInfo *, Kova_Relvar *rv)
{
    // Two references means one held by rv->relObj and one by the variable, so nothing else can see
    // a change made in place. A copy a script took (for example, set x $rel) raises the count, and
    // an unset variable sets varGone. Either case forces a duplicate, which storeVariable puts
    // into the variable under a new trace.
    if (rv->relObj->refCount == 2 && !rv->varGone) {
        return TCL_OK;
    }
    Tcl_Obj *dup = Tcl_DuplicateObj(rv->relObj);
    Tcl_IncrRefCount(dup);
    Tcl_DecrRefCount(rv->relObj);
    rv->relObj = dup;
    return storeVariable(interp, rv);
}

Kova_RelvarKey::~Kova_RelvarKey()
{
    // A heap key releases only its tuple. A null tuple_ means fill never got past the pair check.
    if (heap_ != nullptr) {
        Kova_TupleUnreference(heap_);
        return;
    }
    if (tuple_ == nullptr) {
        return;
    }
    // The in-record slots hold a reference for each value fill stored. The heading reference taken
    // in fill is released last.
    for (int i = 0; i < Kova_TupleHeadingCapacity(local_.heading); ++i) {
        if (localValues_[i]) {
            Tcl_DecrRefCount(localValues_[i]);
        }
    }
    Kova_TupleHeadingUnreference(local_.heading);
}

bool Kova_RelvarKey::fill(Tcl_Interp *interp, Kova_Relvar *rv, int objc, Tcl_Obj *const objv[],
                          int *id, Kova_ErrorInfo *errInfo)
{
    // The arguments must be name-value pairs, so an odd count is refused, naming the first
    // argument.
    if (objc % 2 != 0) {
        Kova_ErrorInfoSetErrorObj(errInfo, KOVA_ERR_BAD_PAIRS_LIST, objv[0]);
        Kova_InterpSetError(interp, errInfo);
        return false;
    }
    Kova_Relation *r = Kova_RelvarRelation(rv);
    // Up to eight attributes fit in localValues_. Wider headings get a tuple of their own. Both
    // paths reference the heading, and the destructor releases it.
    if (Kova_TupleHeadingCapacity(r->heading) <= 8) {
        local_.refCount = 1; // never freed through its count
        local_.heading = r->heading;
        Kova_TupleHeadingReference(r->heading);
        local_.values = localValues_;
        tuple_ = &local_;
    } else {
        heap_ = Kova_TupleNew(r->heading);
        Kova_TupleReference(heap_);
        tuple_ = heap_;
    }
    // The attributes' offsets, on the stack for the usual few (a key is
    // looked up once per command, so an allocation here shows).
    int local[8];
    Kova_OpsVector<int> heap;
    int *offsets = local;
    // Past eight pairs, the offsets move to the heap. For example, objc 20 needs ten offsets.
    if (objc / 2 > 8) {
        heap.resize(size_t(objc / 2));
        offsets = heap.data();
    }
    for (int i = 0; i < objc; i += 2) {
        const char *name = Tcl_GetString(objv[i]);
        int offset = Kova_TupleHeadingIndexOf(r->heading, name);
        if (offset < 0) {
            Kova_ErrorInfoSetError(errInfo, KOVA_ERR_UNKNOWN_ATTR, name);
            Kova_InterpSetError(interp, errInfo);
            return false;
        }
        offsets[i / 2] = offset;
        // The conversion is given no interpreter. A failure is reported as BAD_VALUE naming the
        // raw value.
        Tcl_Obj *value = Kova_AttributeConvertValueToType(nullptr, r->heading->start[offset],
                                                          objv[i + 1], errInfo);
        if (!value) {
            Kova_ErrorInfoSetErrorObj(errInfo, KOVA_ERR_BAD_VALUE, objv[i + 1]);
            Kova_InterpSetError(interp, errInfo);
            return false;
        }
        Tcl_IncrRefCount(value);
        // A repeated attribute overwrites its earlier value with the counts kept balanced. "a 1 a
        // 2" leaves a at 2 and its offset listed twice.
        if (tuple_->values[offset]) {
            Tcl_DecrRefCount(tuple_->values[offset]);
        }
        tuple_->values[offset] = value;
    }
    *id = Kova_RelvarFindIdentifier(rv, offsets, objc / 2);
    // A negative id means the given attributes form none of the relvar's identifiers. On every
    // failure, the destructor releases whatever was filled.
    if (*id < 0) {
        Kova_ErrorInfoSetError(errInfo, KOVA_ERR_NOT_AN_IDENTIFIER,
                               "during identifier construction operation");
        Kova_InterpSetError(interp, errInfo);
        return false;
    }
    return true;
}

// ---- creation and deletion

int Kova_RelvarObjNew(Tcl_Interp *interp, Kova_RelvarInfo *info, Tcl_Obj *name,
                      Kova_TupleHeading *heading, int idCount, Tcl_Obj *const idObjs[],
                      Kova_ErrorInfo *errInfo)
{
    // Relvars cannot be created inside a transaction.
    if (Kova_RelvarIsTransOnGoing(info)) {
        Kova_ErrorInfoSetError(errInfo, KOVA_ERR_BAD_TRANS_OP,
                               "relvar creation not allowed during a transaction");
        Kova_InterpSetError(interp, errInfo);
        return TCL_ERROR;
    }
    Tcl_DString resolved;
    relvarResolveName(interp, Tcl_GetString(name), &resolved);
    // A null result means the resolved name is already taken.
    Kova_Relvar *rv = Kova_RelvarNew(info, Tcl_DStringValue(&resolved), heading, idCount);
    if (!rv) {
        Kova_ErrorInfoSetError(errInfo, KOVA_ERR_DUP_NAME, Tcl_DStringValue(&resolved));
        Kova_InterpSetError(interp, errInfo);
        Tcl_DStringFree(&resolved);
        return TCL_ERROR;
    }
    Tcl_DStringFree(&resolved);
    for (int i = 0; i < idCount; ++i) {
        Kova_IntVector *attrs = identifierAttrs(interp, heading, idObjs[i], errInfo);
        if (!attrs) {
            // On an identifier error the record is deleted before any variable or trace exists, so
            // only the record is undone.
            Kova_RelvarDelete(info, rv);
            return TCL_ERROR;
        }
        for (int j = 0; j < i; ++j) {
            Kova_IntVector *earlier = rv->identifiers[j].idAttrs;
            // Neither identifier may contain the other. {a} next to {a b} is refused, and so are
            // two equal identifiers.
            if (attrs->subsetOf(earlier) || earlier->subsetOf(attrs)) {
                delete attrs;
                Kova_RelvarDelete(info, rv);
                Kova_ErrorInfoSetErrorObj(errInfo, KOVA_ERR_IDENTIFIER_SUBSET, idObjs[i]);
                Kova_InterpSetError(interp, errInfo);
                return TCL_ERROR;
            }
        }
        Kova_RelvarIdInit(rv, i, attrs);
    }
    // The variable is set before the trace goes on, so creating the relvar does not trip its own
    // write refusal. On failure the record is dropped and Tcl's message stays.
    if (!Tcl_SetVar2Ex(interp, rv->name, nullptr, rv->relObj,
                       TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG)) {
        Kova_RelvarDelete(info, rv);
        return TCL_ERROR;
    }
    traceOn(interp, rv);
    Tcl_SetObjResult(interp, rv->relObj);
    return TCL_OK;
}

int Kova_RelvarObjDelete(Tcl_Interp *interp, Kova_RelvarInfo *info, Tcl_Obj *name)
{
    // Relvars cannot be deleted inside a transaction.
    if (Kova_RelvarIsTransOnGoing(info)) {
        Kova_InterpErrorInfo(interp, KOVA_CMD_RELVAR, KOVA_OP_UNSET, KOVA_ERR_BAD_TRANS_OP,
                             "unset");
        return TCL_ERROR;
    }
    Kova_Relvar *rv = Kova_RelvarObjLookup(interp, info, name);
    if (!rv) {
        return TCL_ERROR;
    }
    // A relvar that has constraints cannot be deleted.
    if (rv->constraints->size() > 0) {
        Kova_InterpErrorInfo(interp, KOVA_CMD_RELVAR, KOVA_OP_UNSET, KOVA_ERR_CONSTRAINTS_PRESENT,
                             rv->name);
        return TCL_ERROR;
    }
    // An unset callback may itself unset the relvar.
    Kova_ObjRef fullName(Tcl_NewStringObj(rv->name, -1));
    Kova_RelvarObjExecUnsetTraces(interp, rv);
    // If an unset callback already removed or replaced the relvar, the command succeeds with
    // nothing more to do.
    if (Kova_RelvarFind(info, Tcl_GetString(fullName.get())) != rv) {
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    // The trace is lifted first so the unset does not call back into a record about to be deleted.
    traceOff(interp, rv);
    Tcl_UnsetVar2(interp, rv->name, nullptr, TCL_GLOBAL_ONLY);
    Kova_RelvarDelete(info, rv);
    Tcl_ResetResult(interp);
    return TCL_OK;
}

// ---- ending changes and transactions

void Kova_RelvarObjRestorePrev(Tcl_Interp *interp, Kova_RelvarInfo *info, Kova_Relvar *rv)
{
    // The undo records work on the relation; a value a script took during
    // the transaction keeps its contents, as values do.
    if (Kova_RelvarObjConvert(interp, rv) != TCL_OK) {
        // Undo records cannot be applied to anything but a relation, so a failed conversion here
        // is fatal.
        Tcl_Panic("Kova_RelvarObjRestorePrev: relvar value no longer a relation");
    }
    // The result is saved because storing the variable may overwrite it. It may hold a
    // constraint's violation text that must reach the caller.
    Kova_ObjRef result(Tcl_GetObjResult(interp));
    if (Kova_RelvarObjCopyOnShared(interp, info, rv) != TCL_OK) {
        // The variable cannot be set again; the relvar keeps its own value.
    }
    Tcl_SetObjResult(interp, result.get());
    // The undo runs after the copy, so a value a script still holds keeps its contents.
    Kova_RelvarRestorePrev(rv);
}

// Only a single-command transaction is ended here. Inside an explicit transaction, a command's
// outcome is just passed back, and the end waits for Kova_RelvarObjEndTrans.
int Kova_RelvarObjEndCmd(Tcl_Interp *interp, Kova_RelvarInfo *info, int failed)
{
    Kova_RelvarTransaction *t = Kova_RelvarInnerTransaction(info);
    KOVA_ASSERT(t != nullptr);
    if (!t->isSingleCommand) {
        return failed ? TCL_ERROR : TCL_OK;
    }
    return Kova_RelvarObjEndTrans(interp, info, failed);
}

// There are three outcomes. Success with no constrained relvar drops the saved states. Success
// with constraints evaluates each constraint once and keeps the changes only if all hold. Any
// failure restores every modified relvar and returns TCL_ERROR.
int Kova_RelvarObjEndTrans(Tcl_Interp *interp, Kova_RelvarInfo *info, int failed)
{
    Kova_RelvarTransaction *t = Kova_RelvarInnerTransaction(info);
    if (!t) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("end transaction with no beginning", -1));
        return TCL_ERROR;
    }
    Kova_PtrVector *modified = t->modifiedRelvars;
    bool anyConstraint = false;
    for (Kova_PtrVectorIter r = modified->begin(); r != modified->end(); ++r) {
        anyConstraint = anyConstraint || static_cast<Kova_Relvar *>(*r)->constraints->size() > 0;
    }
    if (!failed && !anyConstraint) {
        for (Kova_PtrVectorIter r = modified->begin(); r != modified->end(); ++r) {
            Kova_RelvarDiscardPrev(static_cast<Kova_Relvar *>(*r));
        }
        popTransaction(info);
        return TCL_OK;
    }
    if (!failed) {
        // The constraints of the changed relvars, each once, in order. A
        // procedural script may delete constraints, so each is looked up by
        // name again before it is evaluated.
        Kova_PtrVectorPtr checks(Kova_PtrVector::withCapacity(4));
        // setAdd keeps a constraint shared by two changed relvars, such as an association between
        // them, to one evaluation.
        for (Kova_PtrVectorIter r = modified->begin(); r != modified->end(); ++r) {
            Kova_PtrVector *cs = static_cast<Kova_Relvar *>(*r)->constraints;
            for (Kova_PtrVectorIter c = cs->begin(); c != cs->end(); ++c) {
                checks->setAdd(*c);
            }
        }
        // The names are held with their own references because evaluating a constraint may delete
        // it and free its name.
        Kova_OpsVector<Tcl_Obj *> names;
        for (Kova_PtrVectorIter c = checks->begin(); c != checks->end(); ++c) {
            Tcl_Obj *n = Tcl_NewStringObj(static_cast<Kova_Constraint *>(*c)->name, -1);
            Tcl_IncrRefCount(n);
            names.push_back(n);
        }
        // The loop has no early exit, so this raise is always matched by the decrement after it.
        ++info->evaluating;
        for (size_t i = 0; i < names.size() && !failed; ++i) {
            Kova_Constraint *c = Kova_ConstraintFindByName(info, Tcl_GetString(names[i]));
            // A constraint deleted (null), or replaced by another of the same name (a different
            // pointer), is skipped. The first violation stops the loop, and its text stays as the
            // interpreter result.
            if (c == checks->fetch(int(i)) && !relvarObjConstraintEval(interp, c)) {
                failed = 1;
            }
        }
        --info->evaluating;
        for (Tcl_Obj *n : names) {
            Tcl_DecrRefCount(n);
        }
        if (!failed) {
            for (Kova_PtrVectorIter r = modified->begin(); r != modified->end(); ++r) {
                Kova_RelvarDiscardPrev(static_cast<Kova_Relvar *>(*r));
            }
            popTransaction(info);
            return TCL_OK;
        }
    }
    // Restoring may store a variable, which runs a script's own write
    // traces: they may not change relvars while the set is walked.
    ++info->evaluating;
    for (Kova_PtrVectorIter r = modified->begin(); r != modified->end(); ++r) {
        Kova_RelvarObjRestorePrev(interp, info, static_cast<Kova_Relvar *>(*r));
    }
    --info->evaluating;
    // The transaction is popped only after every relvar is restored. The result, kept across each
    // restore, still carries the violation or the command's error.
    popTransaction(info);
    return TCL_ERROR;
}
