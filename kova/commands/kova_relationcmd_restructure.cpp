// Relation subcommands that restructure a relation: group, ungroup, wrap,
// unwrap, tag, rank and tclose.
#include "kova_relationcmd.h"

#include <cstring>

// Words are read as objv[2] relation, objv[3] new attribute name, objv[4] onwards the attributes
// to group. The checks run before any relation is built, so every failure returns with nothing to
// free.
int RelationGroupCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    Kova_Relation *r = Kova_RelationCmdGetRelation(interp, objv[2]);
    if (r == nullptr) {
        return TCL_ERROR;
    }
    const char *newName = Tcl_GetString(objv[3]);
    Kova_IntVectorPtr grouped(
        Kova_RelationCmdNamedAttrs(interp, r, objc - 4, objv + 4, true, KOVA_OP_GROUP));
    if (!grouped) {
        return TCL_ERROR;
    }
    // At least one attribute must stay outside the group: grouping 3 of a degree-3 relation fails
    // here, while grouping 2 of 3 goes on.
    if (grouped->size() >= Kova_RelationDegree(r)) {
        Kova_InterpErrorInfo(interp, KOVA_CMD_RELATION, KOVA_OP_GROUP, KOVA_ERR_TOO_MANY_ATTRS,
                             "attempt to group all attributes in the relation");
        return TCL_ERROR;
    }
    // The new name may reuse the name of one of the grouped attributes, since that attribute
    // leaves the outer heading. It may not match an attribute that stays, which would give the
    // result two attributes of that name.
    int clash = Kova_TupleHeadingIndexOf(r->heading, newName);
    if (clash >= 0 && grouped->indexOf(clash) < 0) {
        Kova_InterpErrorInfo(interp, KOVA_CMD_RELATION, KOVA_OP_GROUP, KOVA_ERR_DUPLICATE_ATTR,
                             newName);
        return TCL_ERROR;
    }
    // Grouping adds a level of relation-valued nesting, so the depth is checked before
    // Kova_RelationGroup is asked to build anything.
    if (Kova_RelationCmdCheckNesting(interp, r, grouped.get(), KOVA_OP_GROUP) != TCL_OK) {
        return TCL_ERROR;
    }
    return Kova_RelationCmdSetResult(interp, Kova_RelationGroup(r, newName, grouped.get()));
}

namespace
{

// Signature shared by ungroup and unwrap: the relation, the name of the attribute to flatten, and
// an error record that the callee fills when it returns null.
typedef Kova_Relation *Flattener(Kova_Relation *, const char *, Kova_ErrorInfo *);

// The error record is stamped with the relation command and the given op before the call, so a
// failure inside the flattener is reported under the right subcommand.
int flattenCmd(Tcl_Interp *interp, Tcl_Obj *const objv[], int op, Flattener *flatten)
{
    Kova_Relation *r = Kova_RelationCmdGetRelation(interp, objv[2]);
    if (r == nullptr) {
        return TCL_ERROR;
    }
    Kova_ErrorInfo errInfo;
    Kova_ErrorInfoSetCmd(&errInfo, KOVA_CMD_RELATION, op);
    Kova_Relation *result = flatten(r, Tcl_GetString(objv[3]), &errInfo);
    if (result == nullptr) {
        return Kova_RelationCmdError(interp, &errInfo);
    }
    return Kova_RelationCmdSetResult(interp, result);
}

// The new reference belongs to the tuple. Whatever was in the slot is overwritten without being
// released, so this is used only on slots of freshly made tuples: those from Kova_TupleNew and the
// extra slot after Kova_TupleExtend.
void storeValue(Kova_Tuple *t, int slot, Tcl_Obj *value)
{
    Tcl_IncrRefCount(value);
    t->values[slot] = value;
}

} // namespace

int RelationUngroupCmd(Tcl_Interp *interp, int, Tcl_Obj *const objv[])
{
    return flattenCmd(interp, objv, KOVA_OP_UNGROUP, Kova_RelationUngroup);
}

int RelationUnwrapCmd(Tcl_Interp *interp, int, Tcl_Obj *const objv[])
{
    return flattenCmd(interp, objv, KOVA_OP_UNWRAP, Kova_RelationUnwrap);
}

// The result heading is the kept attributes followed by one tuple-valued attribute named objv[3]
// over the wrapped attributes. Wrapping 1 attribute of a degree-3 relation therefore gives degree
// 3 - 1 + 1 = 3.
int RelationWrapCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    Kova_Relation *r = Kova_RelationCmdGetRelation(interp, objv[2]);
    if (r == nullptr) {
        return TCL_ERROR;
    }
    const char *newName = Tcl_GetString(objv[3]);
    Kova_IntVectorPtr wrapped(
        Kova_RelationCmdNamedAttrs(interp, r, objc - 4, objv + 4, false, KOVA_OP_WRAP));
    if (!wrapped) {
        return TCL_ERROR;
    }
    // The nesting depth is checked before the headings are built, because wrapping adds a tuple
    // level.
    if (Kova_RelationCmdCheckNesting(interp, r, wrapped.get(), KOVA_OP_WRAP) != TCL_OK) {
        return TCL_ERROR;
    }
    int degree = Kova_RelationDegree(r);
    int count = wrapped->size();
    // kept is derived from a copy, which leaves wrapped as it is for the Kova_TupleHeadingSubset
    // and Kova_TupleSubset calls below.
    Kova_IntVectorPtr named(wrapped->dup());
    Kova_IntVectorPtr kept(named->setComplement(degree));

    Kova_TupleHeading *inner = Kova_TupleHeadingSubset(r->heading, wrapped.get());
    Kova_TupleHeading *heading = Kova_TupleHeadingNew(degree - count + 1);
    for (Kova_IntVectorIter k = kept->begin(); k != kept->end(); ++k) {
        Kova_TupleHeadingPushBack(heading,
                                  Kova_AttributeDup(Kova_TupleHeadingFetch(r->heading, *k)));
    }
    Kova_Attribute *tupleAttr = Kova_AttributeNewTupleType(newName, inner);
    // PushBack returns the end iterator when the name is already in the heading, which means
    // newName matches a kept attribute. The attribute and the partly built heading are then
    // deleted here, because no relation owns them yet.
    if (Kova_TupleHeadingPushBack(heading, tupleAttr) == Kova_TupleHeadingEnd(heading)) {
        Kova_AttributeDelete(tupleAttr);
        Kova_TupleHeadingDelete(heading);
        Kova_InterpErrorInfo(interp, KOVA_CMD_RELATION, KOVA_OP_WRAP, KOVA_ERR_DUPLICATE_ATTR,
                             newName);
        return TCL_ERROR;
    }
    // Slots 0 to keptCount - 1 take the kept values in kept's order, and slot keptCount takes the
    // wrapped tuple, matching the order in which the heading was filled.
    int keptCount = degree - count;
    Kova_RelationPtr result(Kova_RelationNew(heading));
    // Each source tuple maps to exactly one result tuple, so the source cardinality is enough
    // capacity.
    Kova_RelationReserve(result.get(), Kova_RelationCardinality(r));
    for (Kova_RelationIter i = Kova_RelationBegin(r); i != Kova_RelationEnd(r); ++i) {
        Kova_Tuple *t = Kova_TupleNew(heading);
        for (int k = 0; k < keptCount; ++k) {
            storeValue(t, k, (*i)->values[kept->fetch(k)]);
        }
        // The wrapped values of this tuple become a new tuple over inner, stored as a tuple object
        // in the last slot.
        storeValue(t, keptCount, Kova_TupleObjNew(Kova_TupleSubset(*i, inner, wrapped.get())));
        Kova_RelationOpsPushNew(result.get(), t);
    }
    return Kova_RelationCmdSetResult(interp, result.release());
}

// Syntax: relation, tag attribute name, then option/value pairs from objv[4]. Tags follow the sort
// order, or the stored order when no sort option is given, and -within restarts tagging inside
// each group of the named attributes.
int RelationTagCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    enum { TAG_ASCENDING, TAG_DESCENDING, TAG_WITHIN };
    static const char *const tagOptions[] = {"-ascending", "-descending", "-within", nullptr};
    Kova_Relation *r = Kova_RelationCmdGetRelation(interp, objv[2]);
    if (r == nullptr) {
        return TCL_ERROR;
    }
    // The words after the tag name must pair up, so an odd count is a wrong-arguments error.
    if ((objc - 4) % 2 != 0) {
        return Kova_RelationCmdWrongArgs(interp, objv);
    }
    Tcl_Obj *sortList = nullptr;
    Tcl_Obj *withinList = nullptr;
    int descending = 0;
    for (int i = 4; i < objc; i += 2) {
        Kova_ObjRef holder;
        int option;
        if (Tcl_GetIndexFromObj(interp, Kova_RelationCmdSafeWord(objv[i], holder), tagOptions,
                                "tag option", 0, &option) != TCL_OK) {
            return TCL_ERROR;
        }
        // -ascending and -descending share one slot, so giving both, or either one twice, is a
        // duplicate-option error; -within has its own slot.
        Tcl_Obj **slot = option == TAG_WITHIN ? &withinList : &sortList;
        if (*slot != nullptr) {
            Kova_InterpErrorInfoObj(interp, KOVA_CMD_RELATION, KOVA_OP_TAG,
                                    KOVA_ERR_DUPLICATE_OPTION, objv[i]);
            return TCL_ERROR;
        }
        *slot = objv[i + 1];
        // Only -descending sets the flag, so -ascending and the absence of any sort option both
        // mean ascending.
        if (option == TAG_DESCENDING) {
            descending = 1;
        }
    }
    int card = Kova_RelationCardinality(r);
    Kova_IntVectorPtr order;
    if (sortList != nullptr) {
        Kova_IntVectorPtr attrs(Kova_RelationCmdSortAttrs(interp, r, sortList, KOVA_OP_TAG));
        if (!attrs) {
            return TCL_ERROR;
        }
        order.reset(Kova_RelationSort(r, attrs.get(), descending));
    } else {
        // With no sort list the order is the identity: card 3 gives 0, 1, 2, so tuples are tagged
        // in their stored order.
        order.reset(Kova_IntVector::filled(card, 0));
        order->fillConsecutive(0);
    }
    Kova_IntVectorPtr within;
    if (withinList != nullptr) {
        Kova_ObjRef holder;
        within.reset(Kova_TupleHeadingAttrsFromObj(r->heading, interp,
                                                   Kova_RelationCmdSafeWord(withinList, holder)));
        if (!within) {
            return TCL_ERROR;
        }
    }
    Kova_ErrorInfo errInfo;
    Kova_ErrorInfoSetCmd(&errInfo, KOVA_CMD_RELATION, KOVA_OP_TAG);
    const char *tagName = Tcl_GetString(objv[3]);
    // The within vector is non-null only when -within was given, and that choice selects the
    // grouped variant.
    Kova_Relation *result =
        within ? Kova_RelationTagWithin(r, tagName, order.get(), within.get(), &errInfo)
               : Kova_RelationTag(r, tagName, order.get(), &errInfo);
    if (result == nullptr) {
        return Kova_RelationCmdError(interp, &errInfo);
    }
    return Kova_RelationCmdSetResult(interp, result);
}

// Syntax: relation, an optional ordering word, the attribute to rank by, and the new attribute
// name. With objc 6 the ordering is objv[3]; with 5 there is none and objv[3] is already the rank
// attribute, so the names are always read from the last two words.
int RelationRankCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    Kova_Relation *r = Kova_RelationCmdGetRelation(interp, objv[2]);
    if (r == nullptr) {
        return TCL_ERROR;
    }
    int descending = 0;
    if (objc == 6 && Kova_RelationCmdGetOrdering(interp, objv[3], &descending) != TCL_OK) {
        return TCL_ERROR;
    }
    const char *rankName = Tcl_GetString(objv[objc - 2]);
    const char *newName = Tcl_GetString(objv[objc - 1]);
    int offset = Kova_TupleHeadingIndexOf(r->heading, rankName);
    if (offset < 0) {
        Kova_InterpErrorInfo(interp, KOVA_CMD_RELATION, KOVA_OP_RANK, KOVA_ERR_UNKNOWN_ATTR,
                             rankName);
        return TCL_ERROR;
    }
    Kova_Attribute *rankAttr = Kova_TupleHeadingFetch(r->heading, offset);
    // Only attributes of Tcl_Type can be ranked, so tuple- or relation-valued attributes are
    // refused.
    if (rankAttr->attrType != Tcl_Type) {
        Kova_InterpErrorInfo(interp, KOVA_CMD_RELATION, KOVA_OP_RANK, KOVA_ERR_BAD_RANK_TYPE,
                             rankName);
        return TCL_ERROR;
    }
    int degree = Kova_RelationDegree(r);
    // The heading gets one extra slot, at offset degree, for the new "int" attribute. If its name
    // duplicates an existing one, both pieces are freed here because no relation owns them yet.
    Kova_TupleHeading *heading = Kova_TupleHeadingExtend(r->heading, 1);
    Kova_Attribute *newAttr = Kova_AttributeNewTclType(newName, "int");
    KOVA_ASSERT(newAttr != nullptr);
    if (Kova_TupleHeadingPushBack(heading, newAttr) == Kova_TupleHeadingEnd(heading)) {
        Kova_AttributeDelete(newAttr);
        Kova_TupleHeadingDelete(heading);
        Kova_InterpErrorInfo(interp, KOVA_CMD_RELATION, KOVA_OP_RANK, KOVA_ERR_DUPLICATE_ATTR,
                             newName);
        return TCL_ERROR;
    }
    // Rank: 1 + the number of tuples whose value orders strictly before
    // (ascending) or after (descending); equal values share a rank.
    int card = Kova_RelationCardinality(r);
    Kova_RelationIter tuples = Kova_RelationBegin(r);
    Kova_OpsVector<int> ranks(card, 1);
    if (strcmp(rankAttr->typeName, "bytearray") == 0) {
        // Byte arrays that agree over the shorter length order as equal,
        // which is no consistent order to sort by: count directly.
        for (int i = 0; i < card; ++i) {
            // The pair j == i compares equal and never counts, so a value with nothing before it
            // keeps its initial rank of 1.
            for (int j = 0; j < card; ++j) {
                int order = Kova_AttributeValueCompare(rankAttr, tuples[j]->values[offset],
                                                       tuples[i]->values[offset]);
                if (descending ? order > 0 : order < 0) {
                    ++ranks[i];
                }
            }
        }
    } else if (card > 0) {
        // In sorted order, a value's rank is its position (from 1) unless
        // it equals the value before it, whose rank it shares.
        Kova_IntVectorPtr attrs(Kova_IntVector::filled(1, offset));
        Kova_IntVectorPtr order(Kova_RelationSort(r, attrs.get(), descending));
        // The first tuple in sorted order keeps the initial rank of 1. Ascending values 5, 3, 5
        // sort as tuples 1, 0, 2, giving tuple 1 rank 1, tuple 0 rank 2 (3 differs from 5), and
        // tuple 2 rank 2 (a tie), so the ranks are 2, 1, 2.
        int previous = order->fetch(0);
        for (int p = 1; p < card; ++p) {
            int current = order->fetch(p);
            bool tie = Kova_AttributeValueCompare(rankAttr, tuples[previous]->values[offset],
                                                  tuples[current]->values[offset]) == 0;
            ranks[current] = tie ? ranks[previous] : p + 1;
            previous = current;
        }
    }
    Kova_RelationPtr result(Kova_RelationNew(heading));
    Kova_RelationReserve(result.get(), card);
    for (int i = 0; i < card; ++i) {
        Kova_Tuple *t = Kova_TupleExtend(tuples[i], heading);
        storeValue(t, degree, Tcl_NewIntObj(ranks[i]));
        // The source tuples are distinct, and extending each one with a rank keeps them distinct,
        // so every insert is expected to succeed.
        int inserted = Kova_RelationPushBack(result.get(), t, nullptr);
        KOVA_ASSERT(inserted);
    }
    return Kova_RelationCmdSetResult(interp, result.release());
}

// Transitive closure is defined only on a binary relation whose two attributes share one type.
// Both conditions are checked here before Kova_RelationTclose is called.
int RelationTcloseCmd(Tcl_Interp *interp, int, Tcl_Obj *const objv[])
{
    Kova_Relation *r = Kova_RelationCmdGetRelation(interp, objv[2]);
    if (r == nullptr) {
        return TCL_ERROR;
    }
    if (Kova_RelationDegree(r) != 2) {
        Kova_InterpErrorInfoObj(interp, KOVA_CMD_RELATION, KOVA_OP_TCLOSE, KOVA_ERR_DEGREE_TWO,
                                objv[2]);
        return TCL_ERROR;
    }
    Kova_Attribute *a = Kova_TupleHeadingFetch(r->heading, 0);
    Kova_Attribute *b = Kova_TupleHeadingFetch(r->heading, 1);
    // The attribute kinds must match, and then Kova_AttributeTypeEqual must accept the full types.
    if (a->attrType != b->attrType || !Kova_AttributeTypeEqual(a, b)) {
        Kova_InterpErrorInfoObj(interp, KOVA_CMD_RELATION, KOVA_OP_TCLOSE, KOVA_ERR_TYPE_MISMATCH,
                                objv[2]);
        return TCL_ERROR;
    }
    return Kova_RelationCmdSetResult(interp, Kova_RelationTclose(r));
}
