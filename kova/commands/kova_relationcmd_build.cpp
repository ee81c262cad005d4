// Relation subcommands that build relations from Tcl values: create, table,
// fromlist, fromdict, insert and uinsert.
#include "kova_relationcmd.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "kova_utils.h"
#include "kova_valuepool.h"

namespace
{

// While a relation is built from lists, the values of each attribute of a
// Tcl type are pooled: exactly equal ones become one shared value.
class ValueSharer
{
public:
    explicit ValueSharer(const Kova_TupleHeading *heading)
        : pools_(Kova_ValuePool::forAttributes(heading))
    {
    }

    // Puts the shared value in place of each of t's values that has one.
    void share(Kova_Tuple *t)
    {
        // pools_ is indexed like the tuple's values, one pool per attribute. Slots whose pool is
        // off keep their own value.
        for (size_t k = 0; k < pools_.size(); ++k) {
            if (!pools_[k].on()) {
                continue;
            }
            Tcl_Obj *value = t->values[k];
            Tcl_Obj *shared = pools_[k].share(value);
            // When the pool returns another object, the tuple's reference moves from its own value
            // to the shared one. When it returns the very object given, the tuple keeps its value
            // and its count.
            if (shared != value) {
                Tcl_IncrRefCount(shared);
                Tcl_DecrRefCount(value);
                t->values[k] = shared;
            }
        }
    }

private:
    Kova_OpsVector<Kova_ValuePool> pools_;
};

// A relation over a heading parsed from `headingObj`; null with the error reported.
Kova_RelationPtr relationFromHeading(Tcl_Interp *interp, Tcl_Obj *headingObj,
                                     Kova_ErrorInfo *errInfo)
{
    Kova_TupleHeading *heading = Kova_TupleHeadingNewFromObj(interp, headingObj, errInfo);
    if (heading == nullptr) {
        return Kova_RelationPtr();
    }
    // The new relation takes the heading. An empty Kova_RelationPtr tells the caller the error is
    // already in interp.
    return Kova_RelationPtr(Kova_RelationNew(heading));
}

// Inserts the name-value lists objv[first..objc-1] into a shallow copy of
// the relation in objv[2]; `unique` skips every tuple that cannot be
// inserted instead of failing.
int insertTuples(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int op, bool unique)
{
    Kova_Relation *r = Kova_RelationCmdGetRelation(interp, objv[2]);
    if (r == nullptr) {
        return TCL_ERROR;
    }
    // The inserts go to a shallow copy, leaving the relation in objv[2] unchanged. If an insert
    // fails, result frees the copy.
    Kova_RelationPtr result(Kova_RelationShallowCopy(r));
    // Room is reserved for the existing tuples plus one per name-value list: 5 tuples and objc 6
    // give 5 + 3 = 8.
    Kova_RelationReserve(result.get(), Kova_RelationCardinality(r) + objc - 3);
    Kova_ErrorInfo errInfo;
    Kova_ErrorInfoSetCmd(&errInfo, KOVA_CMD_RELATION, op);
    // Tuples go in word order. With unique, a word that cannot be inserted is passed over and the
    // next word is tried.
    for (int i = 3; i < objc; ++i) {
        if (Kova_RelationInsertTupleValue(result.get(), interp, objv[i], &errInfo) != TCL_OK &&
            !unique) {
            return TCL_ERROR;
        }
    }
    return Kova_RelationCmdSetResult(interp, result.release());
}

} // namespace

// objv[2] is the heading and each later word is one name-value list. The first word that fails to
// insert ends the command, and result frees the partial relation.
int RelationCreateCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    Kova_ErrorInfo errInfo;
    Kova_ErrorInfoSetCmd(&errInfo, KOVA_CMD_RELATION, KOVA_OP_CREATE);
    Kova_RelationPtr result = relationFromHeading(interp, objv[2], &errInfo);
    if (!result) {
        return TCL_ERROR;
    }
    // objc - 3 is the number of tuple words. With objc 3 no tuple is inserted and the relation
    // stays empty.
    Kova_RelationReserve(result.get(), objc - 3);
    for (int i = 3; i < objc; ++i) {
        if (Kova_RelationInsertTupleValue(result.get(), interp, objv[i], &errInfo) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return Kova_RelationCmdSetResult(interp, result.release());
}

// Works like create, but each later word is read by Kova_TupleSetFromValueList, and equal values
// of pooled attributes are shared across the tuples built.
int RelationTableCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    Kova_ErrorInfo errInfo;
    Kova_ErrorInfoSetCmd(&errInfo, KOVA_CMD_RELATION, KOVA_OP_TABLE);
    Kova_RelationPtr result = relationFromHeading(interp, objv[2], &errInfo);
    if (!result) {
        return TCL_ERROR;
    }
    Kova_RelationReserve(result.get(), objc - 3);
    ValueSharer sharer(result->heading);
    for (int i = 3; i < objc; ++i) {
        Kova_Tuple *t = Kova_TupleNew(result->heading);
        if (Kova_TupleSetFromValueList(t, interp, objv[i], &errInfo) != TCL_OK) {
            Kova_TupleDelete(t);
            return TCL_ERROR;
        }
        // Values are shared before the push so the stored tuple holds the pooled objects. A tuple
        // equal to an earlier one is refused as DUPLICATE_TUPLE, naming its word.
        sharer.share(t);
        if (!Kova_RelationOpsPushNew(result.get(), t)) {
            Kova_InterpErrorInfoObj(interp, KOVA_CMD_RELATION, KOVA_OP_TABLE,
                                    KOVA_ERR_DUPLICATE_TUPLE, objv[i]);
            return TCL_ERROR;
        }
    }
    return Kova_RelationCmdSetResult(interp, result.release());
}

// objv[2] is the list, and objv[3] and objv[4] are the attribute's name and type. The result has
// one attribute and one tuple per distinct element.
int RelationFromlistCmd(Tcl_Interp *interp, int, Tcl_Obj *const objv[])
{
    int elemc;
    Tcl_Obj **elemv;
    if (Tcl_ListObjGetElements(interp, objv[2], &elemc, &elemv) != TCL_OK) {
        return TCL_ERROR;
    }
    Kova_ObjRef list(objv[2]); // keeps the elements alive
    Kova_ErrorInfo errInfo;
    Kova_ErrorInfoSetCmd(&errInfo, KOVA_CMD_RELATION, KOVA_OP_FROMLIST);
    Kova_Attribute *attr = Kova_AttributeNewFromObjs(interp, objv[3], objv[4], &errInfo);
    if (attr == nullptr) {
        return TCL_ERROR;
    }
    // The heading takes the attribute, so attr->name stays readable through the heading while the
    // loop runs.
    Kova_TupleHeading *heading = Kova_TupleHeadingNew(1);
    Kova_TupleHeadingPushBack(heading, attr);
    Kova_RelationPtr result(Kova_RelationNew(heading));
    Kova_RelationReserve(result.get(), elemc);
    for (int i = 0; i < elemc; ++i) {
        Kova_Tuple *t = Kova_TupleNew(heading);
        // A value the attribute's type refuses ends the command after freeing the tuple, reported
        // as BAD_VALUE naming the element; for example, element x for an int attribute.
        if (!Kova_TupleUpdateAttrValue(t, attr->name, elemv[i], &errInfo)) {
            Kova_TupleDelete(t);
            Kova_ErrorInfoSetErrorObj(&errInfo, KOVA_ERR_BAD_VALUE, elemv[i]);
            return Kova_RelationCmdError(interp, &errInfo);
        }
        Kova_RelationOpsPushNew(result.get(), t); // equal elements count once
    }
    return Kova_RelationCmdSetResult(interp, result.release());
}

// objv[2] is the dictionary, objv[3] and objv[4] the key attribute's name and type, and objv[5]
// and objv[6] the value attribute's. Each key-value pair becomes one tuple.
int RelationFromdictCmd(Tcl_Interp *interp, int, Tcl_Obj *const objv[])
{
    Kova_ErrorInfo errInfo;
    Kova_ErrorInfoSetCmd(&errInfo, KOVA_CMD_RELATION, KOVA_OP_FROMDICT);
    Kova_AttributePtr keyAttr(Kova_AttributeNewFromObjs(interp, objv[3], objv[4], &errInfo));
    if (!keyAttr) {
        return TCL_ERROR;
    }
    Kova_AttributePtr valueAttr(Kova_AttributeNewFromObjs(interp, objv[5], objv[6], &errInfo));
    if (!valueAttr) {
        return TCL_ERROR;
    }
    // A heading cannot hold two attributes of one name, so this is refused before the dictionary
    // is read.
    if (strcmp(keyAttr->name, valueAttr->name) == 0) {
        Kova_InterpErrorInfo(interp, KOVA_CMD_RELATION, KOVA_OP_FROMDICT, KOVA_ERR_DUPLICATE_ATTR,
                             keyAttr->name);
        return TCL_ERROR;
    }
    // A reference is held on the dictionary while it is walked, so the entries the search returns
    // stay alive.
    Kova_ObjRef dict(objv[2]);
    Tcl_DictSearch search;
    Tcl_Obj *key, *value;
    int done;
    if (Tcl_DictObjFirst(interp, dict.get(), &search, &key, &value, &done) != TCL_OK) {
        return TCL_ERROR;
    }
    Kova_TupleHeading *heading = Kova_TupleHeadingNew(2);
    // The names are read before release() so they stay usable once the heading owns the
    // attributes. Until then, the two AttributePtrs free the attributes on any early return.
    const char *keyName = keyAttr->name;
    const char *valueName = valueAttr->name;
    Kova_TupleHeadingPushBack(heading, keyAttr.release());
    Kova_TupleHeadingPushBack(heading, valueAttr.release());
    Kova_RelationPtr result(Kova_RelationNew(heading));
    // Tcl_DictObjNext runs after each push and sets done past the last pair. For an empty
    // dictionary, done is set by Tcl_DictObjFirst, giving an empty relation.
    for (; !done; Tcl_DictObjNext(&search, &key, &value, &done)) {
        Kova_Tuple *t = Kova_TupleNew(heading);
        Tcl_Obj *bad = nullptr;
        if (!Kova_TupleUpdateAttrValue(t, keyName, key, &errInfo)) {
            bad = key;
        } else if (!Kova_TupleUpdateAttrValue(t, valueName, value, &errInfo)) {
            bad = value;
        }
        if (bad != nullptr) {
            Kova_TupleDelete(t);
            Kova_ErrorInfoSetErrorObj(&errInfo, KOVA_ERR_BAD_VALUE, bad);
            // The search is ended before the error return, as it is after the loop.
            Tcl_DictObjDone(&search);
            return Kova_RelationCmdError(interp, &errInfo);
        }
        // A pair equal under the types to an earlier one (keys 1 and 0x1
        // with equal values) adds nothing: a relation holds each tuple once.
        Kova_RelationOpsPushNew(result.get(), t);
    }
    Tcl_DictObjDone(&search);
    return Kova_RelationCmdSetResult(interp, result.release());
}

// Fails on the first name-value list that cannot be inserted into the copy.
int RelationInsertCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return insertTuples(interp, objc, objv, KOVA_OP_INSERT, false);
}

// Passes over every list that cannot be inserted and keeps the rest.
int RelationUinsertCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return insertTuples(interp, objc, objv, KOVA_OP_UINSERT, true);
}
