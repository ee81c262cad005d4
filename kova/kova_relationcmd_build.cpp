// Relation subcommands that build relations from Tcl values: create, table,
// fromlist, fromdict, insert and uinsert.
#include "kova_relationcmd.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "kova_utils.h"

namespace
{

// While a relation is built from lists, values of an attribute that are
// exactly the same (the same text; or, where neither has a text yet, the
// same integer or the same double, bit for bit) are made one shared value.
// Scripts see the same texts; an attribute of few distinct values (a
// category, a flag) then costs a few value records in all, rather than one
// per tuple scattered over memory, so walks over it stay in the caches. An
// attribute that keeps bringing new values (a key) stops being shared once
// it has shown more than `limit` distinct ones.
class ValueSharer
{
public:
    explicit ValueSharer(const Kova_TupleHeading *heading)
        : tables_(size_t(Kova_TupleHeadingSize(heading)))
    {
        for (size_t k = 0; k < tables_.size(); ++k) {
            tables_[k].on = Kova_TupleHeadingFetch(heading, int(k))->attrType == Tcl_Type;
        }
        intType_ = Tcl_GetObjType("int");
        wideType_ = Tcl_GetObjType("wideInt");
        doubleType_ = Tcl_GetObjType("double");
    }
    ~ValueSharer()
    {
        for (Table &table : tables_) {
            for (Entry &e : table.slots) {
                if (e.value != nullptr) {
                    Tcl_DecrRefCount(e.value);
                }
            }
        }
    }
    ValueSharer(const ValueSharer &) = delete;
    ValueSharer &operator=(const ValueSharer &) = delete;

    // Puts the shared value in place of each of t's values that has one.
    void share(Kova_Tuple *t)
    {
        for (size_t k = 0; k < tables_.size(); ++k) {
            Table &table = tables_[k];
            if (!table.on) {
                continue;
            }
            Tcl_Obj *value = t->values[k];
            Key key;
            if (!keyOf(value, &key)) {
                continue;
            }
            Tcl_Obj *shared = table.find(key, value);
            if (shared == nullptr) {
                if (table.count >= limit) {
                    table.on = false;
                    continue;
                }
                table.add(key, value);
            } else if (shared != value) {
                Tcl_IncrRefCount(shared);
                Tcl_DecrRefCount(value);
                t->values[k] = shared;
            }
        }
    }

private:
    static constexpr size_t limit = 1024;
    enum Kind : uint8_t { text, integer, real };
    struct Key {
        Kind kind;
        uint64_t word; // the number, or the text's hash
        unsigned hash;
    };
    struct Entry {
        Tcl_Obj *value = nullptr;
        Key key{};
    };
    struct Table {
        bool on = true;
        size_t count = 0;
        Kova_OpsVector<Entry> slots; // at most half full; made with the first value
        Tcl_Obj *find(const Key &key, Tcl_Obj *value) const
        {
            if (slots.empty()) {
                return nullptr;
            }
            for (size_t at = key.hash & (slots.size() - 1);; at = (at + 1) & (slots.size() - 1)) {
                const Entry &e = slots[at];
                if (e.value == nullptr) {
                    return nullptr;
                }
                if (e.key.kind == key.kind && e.key.word == key.word && same(e, value)) {
                    return e.value;
                }
            }
        }
        void add(const Key &key, Tcl_Obj *value)
        {
            if (2 * (count + 1) > slots.size()) {
                Kova_OpsVector<Entry> old(std::max<size_t>(16, 2 * slots.size()));
                old.swap(slots);
                for (const Entry &e : old) {
                    if (e.value != nullptr) {
                        place(e);
                    }
                }
            }
            Tcl_IncrRefCount(value);
            place(Entry{value, key});
            ++count;
        }
        void place(const Entry &entry)
        {
            size_t at = entry.key.hash & (slots.size() - 1);
            while (slots[at].value != nullptr) {
                at = (at + 1) & (slots.size() - 1);
            }
            slots[at] = entry;
        }
        // Numbers are equal by their word; texts by their bytes.
        static bool same(const Entry &e, Tcl_Obj *value)
        {
            if (e.key.kind != text) {
                return true;
            }
            int length1, length2;
            const char *bytes1 = Tcl_GetStringFromObj(e.value, &length1);
            const char *bytes2 = Tcl_GetStringFromObj(value, &length2);
            return length1 == length2 && std::memcmp(bytes1, bytes2, size_t(length1)) == 0;
        }
    };

    bool keyOf(Tcl_Obj *value, Key *key) const
    {
        if (value->bytes != nullptr) {
            key->kind = text;
            key->word = Kova_HashBytes(value->bytes, size_t(value->length));
        } else if (value->typePtr != nullptr &&
                   (value->typePtr == intType_ || value->typePtr == wideType_)) {
            Tcl_WideInt w;
            if (Tcl_GetWideIntFromObj(nullptr, value, &w) != TCL_OK) {
                return false;
            }
            key->kind = integer;
            key->word = uint64_t(w);
        } else if (value->typePtr != nullptr && value->typePtr == doubleType_) {
            double d;
            if (Tcl_GetDoubleFromObj(nullptr, value, &d) != TCL_OK) {
                return false;
            }
            key->kind = real;
            std::memcpy(&key->word, &d, sizeof d);
        } else {
            return false;
        }
        uint64_t h = (key->word + key->kind) * 0x9E3779B97F4A7C15ull;
        key->hash = unsigned(h >> 32);
        return true;
    }

    Kova_OpsVector<Table> tables_;
    const Tcl_ObjType *intType_;
    const Tcl_ObjType *wideType_;
    const Tcl_ObjType *doubleType_;
};

// A relation over a heading parsed from `headingObj`; null with the error reported.
Kova_RelationPtr relationFromHeading(Tcl_Interp *interp, Tcl_Obj *headingObj,
                                     Kova_ErrorInfo *errInfo)
{
    Kova_TupleHeading *heading = Kova_TupleHeadingNewFromObj(interp, headingObj, errInfo);
    if (heading == nullptr) {
        return Kova_RelationPtr();
    }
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
    Kova_RelationPtr result(Kova_RelationShallowCopy(r));
    Kova_RelationReserve(result.get(), Kova_RelationCardinality(r) + objc - 3);
    Kova_ErrorInfo errInfo;
    Kova_ErrorInfoSetCmd(&errInfo, KOVA_CMD_RELATION, op);
    for (int i = 3; i < objc; ++i) {
        if (Kova_RelationInsertTupleValue(result.get(), interp, objv[i], &errInfo) != TCL_OK &&
            !unique) {
            return TCL_ERROR;
        }
    }
    return Kova_RelationCmdSetResult(interp, result.release());
}

} // namespace

int RelationCreateCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    Kova_ErrorInfo errInfo;
    Kova_ErrorInfoSetCmd(&errInfo, KOVA_CMD_RELATION, KOVA_OP_CREATE);
    Kova_RelationPtr result = relationFromHeading(interp, objv[2], &errInfo);
    if (!result) {
        return TCL_ERROR;
    }
    Kova_RelationReserve(result.get(), objc - 3);
    for (int i = 3; i < objc; ++i) {
        if (Kova_RelationInsertTupleValue(result.get(), interp, objv[i], &errInfo) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    return Kova_RelationCmdSetResult(interp, result.release());
}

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
        sharer.share(t);
        if (!Kova_RelationOpsPushNew(result.get(), t)) {
            Kova_InterpErrorInfoObj(interp, KOVA_CMD_RELATION, KOVA_OP_TABLE,
                                    KOVA_ERR_DUPLICATE_TUPLE, objv[i]);
            return TCL_ERROR;
        }
    }
    return Kova_RelationCmdSetResult(interp, result.release());
}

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
    Kova_TupleHeading *heading = Kova_TupleHeadingNew(1);
    Kova_TupleHeadingPushBack(heading, attr);
    Kova_RelationPtr result(Kova_RelationNew(heading));
    Kova_RelationReserve(result.get(), elemc);
    for (int i = 0; i < elemc; ++i) {
        Kova_Tuple *t = Kova_TupleNew(heading);
        if (!Kova_TupleUpdateAttrValue(t, attr->name, elemv[i], &errInfo)) {
            Kova_TupleDelete(t);
            Kova_ErrorInfoSetErrorObj(&errInfo, KOVA_ERR_BAD_VALUE, elemv[i]);
            return Kova_RelationCmdError(interp, &errInfo);
        }
        Kova_RelationOpsPushNew(result.get(), t); // equal elements count once
    }
    return Kova_RelationCmdSetResult(interp, result.release());
}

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
    if (strcmp(keyAttr->name, valueAttr->name) == 0) {
        Kova_InterpErrorInfo(interp, KOVA_CMD_RELATION, KOVA_OP_FROMDICT, KOVA_ERR_DUPLICATE_ATTR,
                             keyAttr->name);
        return TCL_ERROR;
    }
    Kova_ObjRef dict(objv[2]);
    Tcl_DictSearch search;
    Tcl_Obj *key, *value;
    int done;
    if (Tcl_DictObjFirst(interp, dict.get(), &search, &key, &value, &done) != TCL_OK) {
        return TCL_ERROR;
    }
    Kova_TupleHeading *heading = Kova_TupleHeadingNew(2);
    const char *keyName = keyAttr->name;
    const char *valueName = valueAttr->name;
    Kova_TupleHeadingPushBack(heading, keyAttr.release());
    Kova_TupleHeadingPushBack(heading, valueAttr.release());
    Kova_RelationPtr result(Kova_RelationNew(heading));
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

int RelationInsertCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return insertTuples(interp, objc, objv, KOVA_OP_INSERT, false);
}

int RelationUinsertCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    return insertTuples(interp, objc, objv, KOVA_OP_UINSERT, true);
}
