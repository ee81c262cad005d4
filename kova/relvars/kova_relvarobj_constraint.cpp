// Constraints seen from Tcl: creation from the command's words with their
// checks, evaluation of any kind, deletion and introspection.
#include "kova_relvarobj.h"
#include "kova_tclint.h"

#include <cstring>

namespace
{

// Index order matters: getSpec derives both flags from the position. "1" is 0 (cond 0, mult 0),
// "+" is 1 (0, 1), "?" is 2 (1, 0) and "*" is 3 (1, 1).
const char *const specTable[] = {"1", "+", "?", "*", nullptr};
const char specErrMsg[] = "multiplicity specification";

struct Spec {
    int cond, mult;
};

int getSpec(Tcl_Interp *interp, Tcl_Obj *word, Spec *spec)
{
    int index;
    // Any word outside the table is rejected here, and Tcl's own message names the table as the
    // multiplicity specification.
    if (Tcl_GetIndexFromObj(interp, word, specTable, specErrMsg, 0, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    spec->cond = index >= 2;
    spec->mult = index % 2;
    return TCL_OK;
}

const char *specWord(int cond, int mult)
{
    // Rebuilds the table index from the flags as cond*2 + mult. For example cond 1, mult 0 gives
    // entry 2, so Kova_CondMultStrings must follow the same order for info to echo what creation
    // accepted.
    return Kova_CondMultStrings[(cond ? 2 : 0) + (mult ? 1 : 0)];
}

// Creation errors all go under "relvar" and the kind's word.
struct Creation {
    // Holds the state of one constraint creation. made is set once the constraint is registered,
    // so each failure after that point removes the half-built constraint before reporting.
    Tcl_Interp *interp;
    Kova_RelvarInfo *info;
    int op;
    Kova_Constraint *made = nullptr;

    // Returns TCL_ERROR so callers can write `return cr.fail(...)`. Deleting first keeps a failed
    // creation from leaving its name registered.
    int fail(int code, const char *text)
    {
        if (made) {
            Kova_ConstraintDeleteByName(info, made->name);
            made = nullptr;
        }
        Kova_InterpErrorInfo(interp, KOVA_CMD_RELVAR, op, code, text);
        return TCL_ERROR;
    }
    int failObj(int code, Tcl_Obj *obj) { return fail(code, Tcl_GetString(obj)); }
    // Tcl's own error (already in the interpreter) after registration.
    int failTcl()
    {
        if (made) {
            // The deletion could replace the interpreter result, so the error already there is
            // held and put back afterwards. The extra reference keeps it alive across the reset.
            Tcl_Obj *result = Tcl_GetObjResult(interp);
            Tcl_IncrRefCount(result);
            Kova_ConstraintDeleteByName(info, made->name);
            made = nullptr;
            Tcl_SetObjResult(interp, result);
            Tcl_DecrRefCount(result);
        }
        return TCL_ERROR;
    }
    // Returns true only after the error has been reported. Constraints cannot be created while a
    // transaction is running.
    bool inTransaction(const char *word)
    {
        if (!Kova_RelvarIsTransOnGoing(info)) {
            return false;
        }
        fail(KOVA_ERR_BAD_TRANS_OP, word);
        return true;
    }
    // Registers under the resolved name; DUP_CONSTRAINT with `reported`
    // (the resolved name, or the name as passed) when it is taken.
    bool reg(Tcl_Obj *name, int type, bool reportResolved)
    {
        Tcl_DString resolved;
        relvarResolveName(interp, Tcl_GetString(name), &resolved);
        // A null return is taken as a taken name. made stays null in that case, so fail has
        // nothing to delete.
        made = Kova_ConstraintNew(info, Tcl_DStringValue(&resolved), type);
        if (!made) {
            fail(KOVA_ERR_DUP_CONSTRAINT,
                 reportResolved ? Tcl_DStringValue(&resolved) : Tcl_GetString(name));
        }
        // The resolved name must be freed on both paths. Kova_ConstraintNew is given its text, not
        // the DString.
        Tcl_DStringFree(&resolved);
        return made != nullptr;
    }
    // Evaluates the new constraint; on a violation it is deleted again.
    int evaluate()
    {
        // A procedural script may delete the constraint it is checking.
        Kova_ObjRef name(Tcl_NewStringObj(made->name, -1));
        // c is kept separately because made may be cleared below while the violation path still
        // needs to know which constraint was checked.
        Kova_Constraint *c = made;
        int holds = relvarObjConstraintEval(interp, c);
        // If the script deleted the constraint, the name no longer finds c. made is then cleared
        // so that failTcl does not delete it a second time.
        if (Kova_ConstraintFindByName(info, Tcl_GetString(name.get())) != c) {
            made = nullptr;
        }
        if (!holds) {
            return failTcl();
        }
        // On success made is cleared, so no later path can delete the accepted constraint. The
        // result is reset so the command returns an empty value.
        made = nullptr;
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
};

// A reference map from two attribute lists of equal length: pairs of
// (referring offset, referred-to offset), sorted by the referred-to side,
// which must form an identifier of the referred-to relvar. Null with the
// error reported.
Kova_JoinMap *referenceMap(Creation &cr, Kova_Relvar *from, Kova_HeldElements &fromAttrs,
                           Kova_Relvar *to, Kova_HeldElements &toAttrs, Tcl_Obj *toList, int *id,
                           bool dupIsError)
{
    // Callers must pass lists of equal length. The loop reads toAttrs at every index of fromAttrs.
    const Kova_TupleHeading *fh = Kova_RelvarRelation(from)->heading;
    const Kova_TupleHeading *th = Kova_RelvarRelation(to)->heading;
    // The map is owned here until release(). Each early return frees it, and cr.fail also deletes
    // any constraint already registered.
    Kova_JoinMapPtr map(Kova_JoinMapNew(fromAttrs.size(), 0));
    for (int i = 0; i < fromAttrs.size(); ++i) {
        int f = Kova_TupleHeadingIndexOf(fh, Tcl_GetString(fromAttrs[i]));
        if (f < 0) {
            cr.failObj(KOVA_ERR_UNKNOWN_ATTR, fromAttrs[i]);
            return nullptr;
        }
        int t = Kova_TupleHeadingIndexOf(th, Tcl_GetString(toAttrs[i]));
        if (t < 0) {
            cr.failObj(KOVA_ERR_UNKNOWN_ATTR, toAttrs[i]);
            return nullptr;
        }
        // Keys are compared by the referred-to type: both must agree.
        if (!Kova_AttributeTypeEqual(Kova_TupleHeadingFetch(fh, f),
                                     Kova_TupleHeadingFetch(th, t))) {
            cr.failObj(KOVA_ERR_TYPE_MISMATCH, fromAttrs[i]);
            return nullptr;
        }
        // A nonzero return from adding a pair becomes DUP_ATTR_IN_ID only when dupIsError is set,
        // which is how partitions call it. Associations and correlations go on past it.
        if (Kova_JoinMapAddAttrMapping(map.get(), f, t) != 0 && dupIsError) {
            cr.failObj(KOVA_ERR_DUP_ATTR_IN_ID, fromAttrs[i]);
            return nullptr;
        }
    }
    // Sorting by side 1 puts the referred-to offsets in ascending order before the identifier
    // lookup. For example, names given as {b a} at offsets 3 and 1 are searched as {1, 3}.
    Kova_JoinMapSortAttr(map.get(), 1);
    Kova_IntVectorPtr toSide(Kova_JoinMapGetAttr(map.get(), 1));
    *id = Kova_RelvarFindIdentifier(to, toSide->data(), toSide->size());
    if (*id < 0) {
        cr.failObj(KOVA_ERR_NOT_AN_IDENTIFIER, toList);
        return nullptr;
    }
    return map.release();
}

// Converts every relvar a declarative constraint reads.
int convertAll(Tcl_Interp *interp, Kova_Constraint *c)
{
    // Procedural constraints leave this empty (default case), so nothing is converted for them.
    Kova_OpsVector<Kova_Relvar *> rvs;
    switch (c->type) {
    case ConstraintAssociation:
        rvs = {c->details.association->referringRelvar, c->details.association->referredToRelvar};
        break;
    case ConstraintPartition:
        rvs.push_back(c->details.partition->referredToRelvar);
        for (Kova_PtrVectorIter s = c->details.partition->subsetReferences->begin();
             s != c->details.partition->subsetReferences->end(); ++s) {
            rvs.push_back(static_cast<Kova_SubsetReference *>(*s)->relvar);
        }
        break;
    case ConstraintCorrelation:
        rvs = {c->details.correlation->referringRelvar, c->details.correlation->aRefToRelvar,
               c->details.correlation->bRefToRelvar};
        break;
    default:
        break;
    }
    for (Kova_Relvar *rv : rvs) {
        if (Kova_RelvarObjConvert(interp, rv) != TCL_OK) {
            return TCL_ERROR;
        }
        // Compaction runs after each conversion, because the declarative check reads tuples by
        // position.
        Kova_RelvarCompact(rv); // evaluation counts by position
    }
    return TCL_OK;
}

void appendNames(Tcl_Obj *list, const Kova_TupleHeading *h, Kova_JoinMap *map, int side)
{
    Tcl_Obj *names = Tcl_NewListObj(0, nullptr);
    for (Kova_JoinMapIter a = Kova_JoinMapAttrBegin(map); a != Kova_JoinMapAttrEnd(map); ++a) {
        // a->m[side] is the heading offset on the chosen side: 0 is the referring side, 1 is the
        // referred-to side. The names follow the map's current order, which is the sorted order
        // after creation.
        Tcl_ListObjAppendElement(nullptr, names,
                                 Tcl_NewStringObj(Kova_TupleHeadingFetch(h, a->m[side])->name, -1));
    }
    // The names are appended as one nested list element, not spread into `list`.
    Tcl_ListObjAppendElement(nullptr, list, names);
}

void appendWord(Tcl_Obj *list, const char *word)
{
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(word, -1));
}

const Kova_TupleHeading *headingOf(Kova_Relvar *rv)
{
    return Kova_RelvarRelation(rv)->heading;
}

Kova_Constraint *findOrReport(Tcl_Interp *interp, Kova_RelvarInfo *info, Tcl_Obj *name)
{
    Kova_Constraint *c = Kova_RelvarObjFindConstraint(interp, info, Tcl_GetString(name));
    if (!c) {
        // The error is filed under the constraint subcommand whichever caller asked, with the name
        // as given, not as resolved.
        Kova_InterpErrorInfoObj(interp, KOVA_CMD_RELVAR, KOVA_OP_CONSTRAINT,
                                KOVA_ERR_UNKNOWN_CONSTRAINT, name);
    }
    return c;
}

} // namespace

// objc is unused. The dispatcher is expected to have checked that seven words are present.
int Kova_RelvarObjCreateAssoc(Tcl_Interp *interp, int, Tcl_Obj *const objv[], Kova_RelvarInfo *info)
{
    Creation cr{interp, info, KOVA_OP_ASSOCIATION};
    if (cr.inTransaction("association")) {
        return TCL_ERROR;
    }
    // name refrngRelvar refrngAttrList refToSpec refToRelvar refToAttrList refrngSpec
    Kova_HeldElements fromAttrs, toAttrs;
    Spec refToSpec, refrngSpec;
    // If lookup or split fails, the error is already set and nothing is registered yet, so a plain
    // TCL_ERROR is enough.
    Kova_Relvar *from = Kova_RelvarObjLookup(interp, info, objv[1]);
    if (!from || fromAttrs.split(interp, objv[2]) != TCL_OK ||
        getSpec(interp, objv[3], &refToSpec) != TCL_OK) {
        return TCL_ERROR;
    }
    Kova_Relvar *to = Kova_RelvarObjLookup(interp, info, objv[4]);
    if (!to || toAttrs.split(interp, objv[5]) != TCL_OK ||
        getSpec(interp, objv[6], &refrngSpec) != TCL_OK) {
        return TCL_ERROR;
    }
    // The spec after the referred-to attributes may not have mult set, so only "1" or "?" are
    // accepted there.
    if (refrngSpec.mult) {
        return cr.failObj(KOVA_ERR_BAD_MULT, objv[6]);
    }
    if (fromAttrs.size() != toAttrs.size()) {
        return cr.failObj(KOVA_ERR_REFATTR_MISMATCH, objv[5]);
    }
    int id;
    // The map is built before registration, so its errors have nothing to delete. dupIsError is
    // false, so duplicate pairs are not reported.
    Kova_JoinMapPtr map(referenceMap(cr, from, fromAttrs, to, toAttrs, objv[5], &id, false));
    // true: a duplicate name is reported in its resolved form.
    if (!map || !cr.reg(objv[0], ConstraintAssociation, true)) {
        return TCL_ERROR;
    }
    Kova_AssociationConstraint *a = cr.made->details.association;
    a->referringRelvar = from;
    // The spec written right after the referring attribute list (refToSpec) is stored as the
    // referring side's condition and multiplicity. The last spec is stored as the referred-to
    // side's.
    a->referringCond = refToSpec.cond;
    a->referringMult = refToSpec.mult;
    a->referredToRelvar = to;
    a->referredToCond = refrngSpec.cond;
    a->referredToMult = refrngSpec.mult;
    a->referredToIdentifier = id;
    a->referenceMap = map.release();
    // The constraint is linked to both relvars before it is checked. If evaluation fails, the
    // deletion in Creation has to undo these links.
    from->constraints->pushBack(cr.made);
    to->constraints->pushBack(cr.made);
    return cr.evaluate();
}

int Kova_RelvarObjCreatePartition(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
                                  Kova_RelvarInfo *info)
{
    Creation cr{interp, info, KOVA_OP_PARTITION};
    if (cr.inTransaction("partition")) {
        return TCL_ERROR;
    }
    // name super super-attrs {sub sub-attrs}...
    Kova_Relvar *super = Kova_RelvarObjLookup(interp, info, objv[1]);
    Kova_HeldElements superAttrs;
    // The words follow "name super super-attrs" and then pairs of {sub sub-attrs}.
    if (!super || superAttrs.split(interp, objv[2]) != TCL_OK) {
        return TCL_ERROR;
    }
    const Kova_TupleHeading *sh = headingOf(super);
    Kova_IntVectorPtr offsets(Kova_IntVector::withCapacity(superAttrs.size()));
    for (int i = 0; i < superAttrs.size(); ++i) {
        int at = Kova_TupleHeadingIndexOf(sh, Tcl_GetString(superAttrs[i]));
        if (at < 0) {
            return cr.failObj(KOVA_ERR_UNKNOWN_ATTR, superAttrs[i]);
        }
        // setAdd fails on an offset already present. That makes a repeated supertype attribute an
        // error before any identifier search.
        if (!offsets->setAdd(at)) {
            return cr.failObj(KOVA_ERR_DUP_ATTR_IN_ID, superAttrs[i]);
        }
    }
    int id = Kova_RelvarFindIdentifier(super, offsets->data(), offsets->size());
    if (id < 0) {
        // The supertype attributes must be exactly one of super's identifiers, found by offset
        // set.
        return cr.failObj(KOVA_ERR_NOT_AN_IDENTIFIER, objv[2]);
    }
    // Registration comes before the subtypes, so every later failure goes through cr and removes
    // the partial partition.
    if (!cr.reg(objv[0], ConstraintPartition, false)) {
        return TCL_ERROR;
    }
    Kova_PartitionConstraint *p = cr.made->details.partition;
    p->referredToRelvar = super;
    p->referredToIdentifier = id;
    super->constraints->pushBack(cr.made);
    const char *superWord = Tcl_GetString(objv[1]);
    // Words are read in pairs from index 3. A last word without a following attribute list is
    // never visited.
    for (int i = 3; i + 1 < objc; i += 2) {
        const char *subWord = Tcl_GetString(objv[i]);
        // Names are compared as written, so two different spellings that resolve to one relvar
        // pass these checks.
        if (strcmp(subWord, superWord) == 0) {
            return cr.failObj(KOVA_ERR_SUPER_NAME, objv[1]);
        }
        for (int j = 3; j < i; j += 2) {
            if (strcmp(Tcl_GetString(objv[j]), subWord) == 0) {
                return cr.failObj(KOVA_ERR_DUP_NAME, objv[i]);
            }
        }
        Kova_Relvar *sub = Kova_RelvarObjLookup(interp, info, objv[i]);
        Kova_HeldElements subAttrs;
        if (!sub || subAttrs.split(interp, objv[i + 1]) != TCL_OK) {
            // Lookup or split has already set Tcl's error. failTcl keeps that error while removing
            // the registered constraint.
            return cr.failTcl();
        }
        if (subAttrs.size() != superAttrs.size()) {
            return cr.failObj(KOVA_ERR_REFATTR_MISMATCH, objv[i + 1]);
        }
        int subId;
        // Each subtype maps its attributes onto the supertype's. Duplicates are errors here, and a
        // failure names the supertype list objv[2]. subId is only needed by the call, and is not
        // stored.
        Kova_JoinMap *map =
            referenceMap(cr, sub, subAttrs, super, superAttrs, objv[2], &subId, true);
        if (!map) {
            return TCL_ERROR;
        }
        // The reference goes into the partition's list right away, so the constraint's own
        // deletion is left to dispose of every earlier subtype reference on failure.
        Kova_SubsetReference *ref =
            static_cast<Kova_SubsetReference *>(Kova_Alloc(sizeof(Kova_SubsetReference)));
        ref->relvar = sub;
        ref->referenceMap = map;
        p->subsetReferences->pushBack(ref);
        sub->constraints->pushBack(cr.made);
    }
    return cr.evaluate();
}

int Kova_RelvarObjCreateCorrelation(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
                                    Kova_RelvarInfo *info)
{
    Creation cr{interp, info, KOVA_OP_CORRELATION};
    if (cr.inTransaction("correlation")) {
        return TCL_ERROR;
    }
    // An 11-word call carries one extra leading word. w skips it so both forms index from the name
    // at w[0].
    int complete = objc == 11;
    Tcl_Obj *const *w = objv + (complete ? 1 : 0);
    // name corrRelvar corr-attr-list1 spec1 relvar1 attr-list1 corr-attr-list2 spec2 relvar2
    // attr-list2
    Kova_Relvar *corr = Kova_RelvarObjLookup(interp, info, w[1]);
    Kova_HeldElements corrAttrs1, corrAttrs2, attrs1, attrs2;
    if (!corr || corrAttrs1.split(interp, w[2]) != TCL_OK ||
        corrAttrs2.split(interp, w[6]) != TCL_OK) {
        return TCL_ERROR;
    }
    Spec spec1, spec2;
    if (getSpec(interp, w[3], &spec1) != TCL_OK) {
        return TCL_ERROR;
    }
    // A complete correlation needs cond and mult set on both specs, which only "*" gives (index
    // 3).
    if (complete && !(spec1.cond && spec1.mult)) {
        return cr.failObj(KOVA_ERR_INCOMPLETE_SPEC, w[3]);
    }
    if (getSpec(interp, w[7], &spec2) != TCL_OK) {
        return TCL_ERROR;
    }
    if (complete && !(spec2.cond && spec2.mult)) {
        return cr.failObj(KOVA_ERR_INCOMPLETE_SPEC, w[7]);
    }
    Kova_Relvar *rv1 = Kova_RelvarObjLookup(interp, info, w[4]);
    if (!rv1 || attrs1.split(interp, w[5]) != TCL_OK) {
        return TCL_ERROR;
    }
    Kova_Relvar *rv2 = Kova_RelvarObjLookup(interp, info, w[8]);
    if (!rv2 || attrs2.split(interp, w[9]) != TCL_OK) {
        return TCL_ERROR;
    }
    // Each correlation attribute list must match its target's list in length. referenceMap relies
    // on this.
    if (attrs1.size() != corrAttrs1.size()) {
        return cr.failObj(KOVA_ERR_REFATTR_MISMATCH, w[5]);
    }
    if (attrs2.size() != corrAttrs2.size()) {
        return cr.failObj(KOVA_ERR_REFATTR_MISMATCH, w[9]);
    }
    // true: a duplicate name is reported in its resolved form.
    if (!cr.reg(w[0], ConstraintCorrelation, true)) {
        return TCL_ERROR;
    }
    Kova_CorrelationConstraint *k = cr.made->details.correlation;
    k->complete = complete;
    k->aCond = spec1.cond;
    k->aMult = spec1.mult;
    k->bCond = spec2.cond;
    k->bMult = spec2.mult;
    // A failure deletes the registered constraint, so the maps are stored
    // only once both are made.
    int aId, bId;
    // Both maps point from the correlation relvar to a target. The JoinMapPtr frees aMap if
    // building bMap fails.
    Kova_JoinMapPtr aMap(referenceMap(cr, corr, corrAttrs1, rv1, attrs1, w[5], &aId, false));
    if (!aMap) {
        return TCL_ERROR;
    }
    Kova_JoinMapPtr bMap(referenceMap(cr, corr, corrAttrs2, rv2, attrs2, w[9], &bId, false));
    if (!bMap) {
        return TCL_ERROR;
    }
    k->aReferenceMap = aMap.release();
    k->aIdentifier = aId;
    k->bReferenceMap = bMap.release();
    k->bIdentifier = bId;
    k->referringRelvar = corr;
    k->aRefToRelvar = rv1;
    k->bRefToRelvar = rv2;
    // The constraint is linked to all three relvars before the check, as the other kinds are.
    rv1->constraints->pushBack(cr.made);
    rv2->constraints->pushBack(cr.made);
    corr->constraints->pushBack(cr.made);
    return cr.evaluate();
}

int Kova_RelvarObjCreateProcedural(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
                                   Kova_RelvarInfo *info)
{
    Creation cr{interp, info, KOVA_OP_PROCEDURAL};
    if (cr.inTransaction("procedural")) {
        return TCL_ERROR;
    }
    // The name is registered first, and then every later failure goes through failTcl, which
    // removes it.
    if (!cr.reg(objv[0], ConstraintProcedural, false)) {
        return TCL_ERROR;
    }
    Kova_ProceduralConstraint *p = cr.made->details.procedural;
    // The script is the last word. An extra reference keeps it alive for as long as the constraint
    // holds it.
    p->script = objv[objc - 1];
    Tcl_IncrRefCount(p->script);
    // The script runs later, from other commands: where it is written is
    // kept for it (objv[0] is word 2 of relvar procedural).
    if (!Kova_WordPlace(interp, objc + 1, &p->path, &p->line)) {
        p->path = nullptr;
    }
    // Every word between the name and the script must name an existing relvar. The constraint is
    // added to each one's list.
    for (int i = 1; i < objc - 1; ++i) {
        Kova_Relvar *rv = Kova_RelvarObjLookup(interp, info, objv[i]);
        if (!rv) {
            return cr.failTcl();
        }
        p->relvarList->pushBack(rv);
        rv->constraints->pushBack(cr.made);
    }
    return cr.evaluate();
}

namespace
{

// The error code of a violation, shaped like every other kova error: the
// constraint's kind stands where others name the subcommand, and the
// constraint's name is the offending value.
void setViolationCode(Tcl_Interp *interp, int type, const char *name)
{
    // type indexes this table directly, so the constraint types must be 0 to 3 in this order:
    // association, partition, correlation, procedural.
    static const int kindOps[] = {KOVA_OP_ASSOCIATION, KOVA_OP_PARTITION, KOVA_OP_CORRELATION,
                                  KOVA_OP_PROCEDURAL};
    Tcl_SetErrorCode(interp, "KOVA", Kova_ErrorCmdName(KOVA_CMD_RELVAR),
                     Kova_ErrorOpName(kindOps[type]),
                     Kova_ErrorCodeName(KOVA_ERR_CONSTRAINT_VIOLATION), name, (char *)nullptr);
}

} // namespace

int relvarObjConstraintEval(Tcl_Interp *interp, Kova_Constraint *c)
{
    // Returns 1 when the constraint holds and 0 otherwise, with the reason left in the
    // interpreter. A failed conversion also counts as 0.
    if (c->type != ConstraintProcedural) {
        if (convertAll(interp, c) != TCL_OK) {
            return 0;
        }
        Tcl_DString msg;
        Tcl_DStringInit(&msg);
        // The check fills msg only on a violation. The text then becomes the result, with a
        // violation error code.
        if (Kova_RelvarDeclConstraintEval(c, &msg)) {
            Tcl_DStringFree(&msg);
            return 1;
        }
        Tcl_DStringResult(interp, &msg);
        setViolationCode(interp, c->type, c->name);
        return 0;
    }
    // Script, name and path are held for the duration of the call, because the script may delete
    // its own constraint and free these.
    Kova_ObjRef script(c->details.procedural->script);
    Kova_ObjRef name(Tcl_NewStringObj(c->name, -1));
    Kova_ObjRef path(c->details.procedural->path);
    int code = Kova_EvalAt(interp, script.get(), path.get(), c->details.procedural->line);
    switch (code) {
    case TCL_OK:
    case TCL_RETURN: {
        int holds;
        // A result that is not a boolean leaves Tcl's conversion error in place, without the
        // violation code.
        if (Tcl_GetBooleanFromObj(interp, Tcl_GetObjResult(interp), &holds) != TCL_OK) {
            return 0;
        }
        // Any true Tcl boolean ("1", "yes", "true") means the constraint holds. The result is
        // cleared.
        if (holds) {
            Tcl_ResetResult(interp);
            return 1;
        }
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("procedural contraint, \"%s\", failed",
                                               Tcl_GetString(name.get())));
        setViolationCode(interp, ConstraintProcedural, Tcl_GetString(name.get()));
        return 0;
    }
    case TCL_BREAK:
    case TCL_CONTINUE:
        // break and continue become an error message here but get no violation code. Any other
        // code (error or custom) returns 0 with the script's own result untouched.
        Tcl_SetObjResult(
            interp,
            Tcl_ObjPrintf("returned \"%s\" from procedural contraint script for constraint, \"%s\"",
                          code == TCL_BREAK ? "break" : "continue", Tcl_GetString(name.get())));
        return 0;
    default:
        return 0;
    }
}

Kova_Constraint *Kova_RelvarObjFindConstraint(Tcl_Interp *interp, Kova_RelvarInfo *info,
                                              const char *name)
{
    // Absolute names are looked up as given. Relative ones are tried in the current namespace
    // first.
    if (relvarNameIsAbsName(name)) {
        return Kova_ConstraintFindByName(info, name);
    }
    Tcl_DString resolved;
    relvarResolveName(interp, name, &resolved);
    Kova_Constraint *c = Kova_ConstraintFindByName(info, Tcl_DStringValue(&resolved));
    Tcl_DStringFree(&resolved);
    // Outside the global namespace, a miss falls back to the global one. For example, "c1"
    // evaluated in ::app tries its resolved form first, then "::c1".
    if (!c && Tcl_GetCurrentNamespace(interp)->parentPtr != nullptr) {
        Tcl_DStringInit(&resolved);
        Tcl_DStringAppend(&resolved, "::", 2);
        Tcl_DStringAppend(&resolved, name, -1);
        c = Kova_ConstraintFindByName(info, Tcl_DStringValue(&resolved));
        Tcl_DStringFree(&resolved);
    }
    return c;
}

int Kova_RelvarObjConstraintDelete(Tcl_Interp *interp, Tcl_Obj *name, Kova_RelvarInfo *info)
{
    Kova_Constraint *c = findOrReport(interp, info, name);
    if (!c) {
        return TCL_ERROR;
    }
    // Deletes by the stored full name, so a relative or fallback match removes the constraint that
    // was found.
    Kova_ConstraintDeleteByName(info, c->name);
    return TCL_OK;
}

int Kova_RelvarObjConstraintInfo(Tcl_Interp *interp, Tcl_Obj *name, Kova_RelvarInfo *info)
{
    Kova_Constraint *c = findOrReport(interp, info, name);
    // The relvars are converted first, so their headings are in place when the attribute names are
    // read.
    if (!c || convertAll(interp, c) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    switch (c->type) {
    case ConstraintAssociation: {
        Kova_AssociationConstraint *a = c->details.association;
        appendWord(list, "association");
        appendWord(list, c->name);
        appendWord(list, a->referringRelvar->name);
        // Side 0 of the reference map gives the referring attributes and side 1 the referred-to
        // ones. Both come out in the map's sorted order, which may differ from the order written
        // at creation.
        appendNames(list, headingOf(a->referringRelvar), a->referenceMap, 0);
        appendWord(list, specWord(a->referringCond, a->referringMult));
        appendWord(list, a->referredToRelvar->name);
        appendNames(list, headingOf(a->referredToRelvar), a->referenceMap, 1);
        appendWord(list, specWord(a->referredToCond, a->referredToMult));
        break;
    }
    case ConstraintPartition: {
        Kova_PartitionConstraint *p = c->details.partition;
        appendWord(list, "partition");
        appendWord(list, c->name);
        appendWord(list, p->referredToRelvar->name);
        // The supertype's attribute list is taken from the first subset map's side 1 only. With no
        // subsets, no supertype list is appended.
        bool first = true;
        for (Kova_PtrVectorIter s = p->subsetReferences->begin(); s != p->subsetReferences->end();
             ++s) {
            Kova_SubsetReference *ref = static_cast<Kova_SubsetReference *>(*s);
            if (first) {
                appendNames(list, headingOf(p->referredToRelvar), ref->referenceMap, 1);
                first = false;
            }
        }
        for (Kova_PtrVectorIter s = p->subsetReferences->begin(); s != p->subsetReferences->end();
             ++s) {
            Kova_SubsetReference *ref = static_cast<Kova_SubsetReference *>(*s);
            appendWord(list, ref->relvar->name);
            appendNames(list, headingOf(ref->relvar), ref->referenceMap, 0);
        }
        break;
    }
    case ConstraintCorrelation: {
        Kova_CorrelationConstraint *k = c->details.correlation;
        appendWord(list, "correlation");
        // "-complete" goes before the name, in the same position the 11-word creation form accepts
        // its extra word.
        if (k->complete) {
            appendWord(list, "-complete");
        }
        appendWord(list, c->name);
        appendWord(list, k->referringRelvar->name);
        appendNames(list, headingOf(k->referringRelvar), k->aReferenceMap, 0);
        appendWord(list, specWord(k->aCond, k->aMult));
        appendWord(list, k->aRefToRelvar->name);
        appendNames(list, headingOf(k->aRefToRelvar), k->aReferenceMap, 1);
        appendNames(list, headingOf(k->referringRelvar), k->bReferenceMap, 0);
        appendWord(list, specWord(k->bCond, k->bMult));
        appendWord(list, k->bRefToRelvar->name);
        appendNames(list, headingOf(k->bRefToRelvar), k->bReferenceMap, 1);
        break;
    }
    default: {
        Kova_ProceduralConstraint *p = c->details.procedural;
        appendWord(list, "procedural");
        appendWord(list, c->name);
        for (Kova_PtrVectorIter r = p->relvarList->begin(); r != p->relvarList->end(); ++r) {
            appendWord(list, static_cast<Kova_Relvar *>(*r)->name);
        }
        // The script object itself is appended, so its text comes back exactly as it was stored.
        Tcl_ListObjAppendElement(nullptr, list, p->script);
        break;
    }
    }
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

int Kova_RelvarObjConstraintNames(Tcl_Interp *interp, const char *pattern, Kova_RelvarInfo *info)
{
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    Tcl_HashSearch search;
    // Hash-table order, so the names come back in no particular order.
    for (Tcl_HashEntry *e = Tcl_FirstHashEntry(&info->constraintTable, &search); e;
         e = Tcl_NextHashEntry(&search)) {
        const char *name = static_cast<const char *>(Tcl_GetHashKey(&info->constraintTable, e));
        // Glob matching on the full stored names. A pattern such as "::app::*" picks out one
        // namespace.
        if (Tcl_StringMatch(name, pattern)) {
            appendWord(list, name);
        }
    }
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

int Kova_RelvarObjConstraintMember(Tcl_Interp *interp, Tcl_Obj *name, Kova_RelvarInfo *info)
{
    Kova_Relvar *rv = Kova_RelvarObjLookup(interp, info, name);
    if (!rv) {
        return TCL_ERROR;
    }
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    // Lists every constraint linked to this relvar in the order it was linked.
    for (Kova_PtrVectorIter c = rv->constraints->begin(); c != rv->constraints->end(); ++c) {
        appendWord(list, static_cast<Kova_Constraint *>(*c)->name);
    }
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

int Kova_RelvarObjConstraintPath(Tcl_Interp *interp, Tcl_Obj *name, Kova_RelvarInfo *info)
{
    Kova_Constraint *c = findOrReport(interp, info, name);
    if (!c) {
        return TCL_ERROR;
    }
    // Returns the full stored name, which may differ from the relative name passed in.
    Tcl_SetObjResult(interp, Tcl_NewStringObj(c->name, -1));
    return TCL_OK;
}
