// The tuple value type and the parsing of headings and tuples from text.
#include "kova_tupleobj.h"

#include <cstring>

#include "kova_entry.h"
#include "kova_raii.h"
#include "kova_relation_ops_index.h"

namespace
{

void FreeTupleInternalRep(Tcl_Obj *obj);
void DupTupleInternalRep(Tcl_Obj *src, Tcl_Obj *dup);
void UpdateStringOfTuple(Tcl_Obj *obj);

// Heading parsing recurses through nested Tuple and Relation types; the
// depth is counted per thread so that no text can exhaust the stack.
thread_local int headingDepth = 0;

// Counts one level while alive, so every return path of the heading parser undoes its own step.
class DepthGuard
{
public:
    DepthGuard() { ++headingDepth; }
    ~DepthGuard() { --headingDepth; }
    // The outermost heading counts as depth 1. With KOVA_MAX_NESTING at 2, headings at depths 1 to
    // 3 pass and a heading at depth 4 is refused.
    bool tooDeep() const { return headingDepth > KOVA_MAX_NESTING + 1; }
};

} // namespace

// As for relations, Tcl reaches each proc through its Kova_Guarded template.
const Tcl_ObjType Kova_TupleObjType = {
    Kova_TupleTypeName,
    Kova_GuardedFree<FreeTupleInternalRep>,
    Kova_GuardedDup<DupTupleInternalRep>,
    Kova_GuardedUpdate<UpdateStringOfTuple>,
    Kova_GuardedSetFromAny<SetTupleFromAny>,
};

namespace
{

// Tuples are reference-counted and may be shared by several values, so the free drops this value's
// reference instead of deleting the tuple.
void FreeTupleInternalRep(Tcl_Obj *obj)
{
    Kova_TupleUnreference(Kova_TupleObjTuple(obj));
    obj->internalRep.otherValuePtr = nullptr;
    obj->typePtr = nullptr;
}

void DupTupleInternalRep(Tcl_Obj *src, Tcl_Obj *dup)
{
    KOVA_ASSERT(src->typePtr == &Kova_TupleObjType);
    Kova_Tuple *copy = Kova_TupleDup(Kova_TupleObjTuple(src));
    KOVA_ASSERT(copy != nullptr);
    // The copy's one reference belongs to dup, matching the reference that installTuple takes for
    // a new value.
    Kova_TupleReference(copy);
    dup->internalRep.otherValuePtr = copy;
    dup->typePtr = &Kova_TupleObjType;
}

void UpdateStringOfTuple(Tcl_Obj *obj)
{
    char *text = Kova_TupleStringOf(Kova_TupleObjTuple(obj));
    obj->length = int(strlen(text));
    obj->bytes = text; // from ckalloc, as Tcl expects
}

void installTuple(Tcl_Obj *obj, Kova_Tuple *t)
{
    // Without this early reference, freeing an old rep that held t could drop t's last reference
    // and delete it before it is stored.
    Kova_TupleReference(t); // before freeing the old rep: it may hold t
    if (obj->typePtr && obj->typePtr->freeIntRepProc) {
        obj->typePtr->freeIntRepProc(obj);
    }
    obj->internalRep.otherValuePtr = t;
    obj->typePtr = &Kova_TupleObjType;
}

// Checks the names of a name-value list against the heading: every name
// known, none repeated. Fills `offsets` with the attribute offset per pair.
bool checkNames(const Kova_TupleHeading *h, int objc, Tcl_Obj *const *objv,
                Kova_OpsVector<int> &offsets, Kova_ErrorInfo *errInfo)
{
    // seen marks the heading offsets already named. Callers split with splitPairs, so objc is
    // even. With heading {a b c}, the list {c 1 a 2} gives offsets {2 0}.
    int degree = Kova_TupleHeadingSize(h);
    Kova_OpsVector<char> seen(size_t(degree), 0);
    offsets.resize(size_t(objc / 2));
    for (int i = 0; i < objc; i += 2) {
        const char *name = Tcl_GetString(objv[i]);
        int offset = Kova_TupleHeadingIndexOf(h, name);
        if (offset < 0) {
            Kova_ErrorInfoSetError(errInfo, KOVA_ERR_UNKNOWN_ATTR, name);
            return false;
        }
        if (seen[size_t(offset)]) {
            Kova_ErrorInfoSetError(errInfo, KOVA_ERR_DUPLICATE_ATTR, name);
            return false;
        }
        seen[size_t(offset)] = 1;
        offsets[size_t(i / 2)] = offset;
    }
    return true;
}

// The checks of a full tuple's name-value list in the order that reports
// the most telling error: a repeated name (known or not), then a pair count
// other than the degree, then an unknown name.
// Scratch of n elements: on the stack for the usual small tuples.
template <typename T, size_t N> class SmallBuffer
{
public:
    // Up to N elements live in local_, and more go to heap_. data_ points at whichever is in use.
    // Indexes are not checked against n.
    SmallBuffer(size_t n, T value)
    {
        if (n > N) {
            heap_.assign(n, value);
            data_ = heap_.data();
        } else {
            data_ = local_;
            for (size_t i = 0; i < n; ++i) {
                local_[i] = value;
            }
        }
    }
    // Copying is refused because a copy's data_ would still point into the original's local_.
    SmallBuffer(const SmallBuffer &) = delete;
    SmallBuffer &operator=(const SmallBuffer &) = delete;
    T &operator[](size_t i) { return data_[i]; }

private:
    T local_[N];
    Kova_OpsVector<T> heap_;
    T *data_;
};

// offsets must hold objc/2 entries. An unknown name stores -1 there, and the later passes rely on
// that mark.
bool checkNamesCounted(const Kova_TupleHeading *h, int objc, Tcl_Obj *const *objv,
                       SmallBuffer<int, 16> &offsets, Tcl_Obj *nameValueList,
                       Kova_ErrorInfo *errInfo)
{
    int degree = Kova_TupleHeadingSize(h);
    SmallBuffer<char, 16> seen(size_t(degree), 0);
    for (int i = 0; i < objc; i += 2) {
        const char *name = Tcl_GetString(objv[i]);
        int offset = Kova_TupleHeadingIndexOf(h, name);
        bool repeated = false;
        if (offset >= 0) {
            repeated = seen[size_t(offset)] != 0;
            seen[size_t(offset)] = 1;
        } else {
            // An unknown name has no seen slot, so it is compared by text against the earlier
            // pairs that were also unknown, the ones whose offset is -1.
            for (int j = 0; j < i && !repeated; j += 2) {
                repeated = offsets[size_t(j / 2)] < 0 && strcmp(Tcl_GetString(objv[j]), name) == 0;
            }
        }
        if (repeated) {
            Kova_ErrorInfoSetError(errInfo, KOVA_ERR_DUPLICATE_ATTR, name);
            return false;
        }
        offsets[size_t(i / 2)] = offset;
    }
    // With heading {a b}: {x 1 x 2} reports DUPLICATE_ATTR x, {a 1} reports WRONG_NUM_ATTRS, and
    // {a 1 x 2} reports UNKNOWN_ATTR x.
    if (objc / 2 != degree) {
        Kova_ErrorInfoSetErrorObj(errInfo, KOVA_ERR_WRONG_NUM_ATTRS, nameValueList);
        return false;
    }
    for (int i = 0; i < objc; i += 2) {
        if (offsets[size_t(i / 2)] < 0) {
            Kova_ErrorInfoSetError(errInfo, KOVA_ERR_UNKNOWN_ATTR, Tcl_GetString(objv[i]));
            return false;
        }
    }
    return true;
}

// Coerces and stores one value; on failure records BAD_VALUE with the value.
bool storeCoerced(Kova_Tuple *t, int offset, Tcl_Obj *value, Kova_ErrorInfo *errInfo)
{
    // With a null interpreter the coercion leaves the interpreter result alone. The caller reports
    // errInfo once, at the end.
    Tcl_Obj *coerced =
        Kova_AttributeConvertValueToType(nullptr, t->heading->start[offset], value, errInfo);
    if (!coerced) {
        Kova_ErrorInfoSetErrorObj(errInfo, KOVA_ERR_BAD_VALUE, value);
        return false;
    }
    // Taking the new reference before dropping the old one keeps the value alive if the coercion
    // returned the very object already stored.
    Tcl_IncrRefCount(coerced);
    if (t->values[offset]) {
        Tcl_DecrRefCount(t->values[offset]);
    }
    t->values[offset] = coerced;
    return true;
}

} // namespace

Tcl_Obj *Kova_TupleObjNew(Kova_Tuple *t)
{
    Tcl_Obj *obj = Tcl_NewObj();
    // With the string invalidated, UpdateStringOfTuple builds the text only when something first
    // asks for it.
    Tcl_InvalidateStringRep(obj);
    installTuple(obj, t);
    return obj;
}

namespace
{

// The Tuple row of the attribute type table: what the records need of
// tuple values.
const Kova_Tuple *asTuple(const void *record)
{
    return static_cast<const Kova_Tuple *>(record);
}

const Kova_CompoundType tupleCompound = {
    &Kova_TupleObjType,
    [](Tcl_Interp *interp, Tcl_Obj *value) -> void * {
        // Converts the value in place. The returned tuple stays valid only while the value keeps
        // the tuple rep.
        if (Tcl_ConvertToType(interp, value, &Kova_TupleObjType) != TCL_OK) {
            return nullptr;
        }
        return Kova_TupleObjTuple(value);
    },
    [](void *record) { return Kova_TupleObjNew(static_cast<Kova_Tuple *>(record)); },
    Kova_TupleObjConvert,
    [](const void *record) { return asTuple(record)->heading; },
    [](const void *t1, const void *t2) { return Kova_TupleEqualValues(asTuple(t1), asTuple(t2)); },
    [](const void *record) { return Kova_TupleHash(asTuple(record)); },
    [](const void *record) { return Kova_TupleValueStringOf(asTuple(record)); },
    [](const void *record, Kova_AttributeValueScanFlags *flags) {
        return Kova_TupleScanValue(asTuple(record), flags);
    },
    [](const void *record, char *dst, const Kova_AttributeValueScanFlags *flags) {
        return Kova_TupleConvertValue(asTuple(record), dst, flags);
    },
    [](const void *record, Kova_TupleHeading *heading, const Kova_IntVector *order) {
        // Copies the tuple over the new heading with its values rearranged by order, and wraps the
        // copy in a new value.
        return Kova_TupleObjNew(Kova_TupleDupOrdered(asTuple(record), heading, order));
    },
};

// Registers the row during static initialization. The bool exists only so that the call runs.
[[maybe_unused]] const bool tupleProvided =
    Kova_AttributeProvideCompound(Tuple_Type, &tupleCompound);

} // namespace

int Kova_ValueSetFromAny(Tcl_Interp *interp, Tcl_Obj *obj, Kova_ValueConverter *convert)
{
    int objc;
    Tcl_Obj **objv;
    // obj must be a two-element list of heading text and value text, e.g. {a int b string} {a 1 b
    // x}. Any other count is FORMAT_ERR.
    if (Tcl_ListObjGetElements(interp, obj, &objc, &objv) != TCL_OK) {
        return TCL_ERROR;
    }
    Kova_ErrorInfo errInfo;
    Kova_ErrorInfoSetCmd(&errInfo, KOVA_CMD_SETFROMANY, KOVA_OP_NONE);
    if (objc != 2) {
        Kova_ErrorInfoSetErrorObj(&errInfo, KOVA_ERR_FORMAT_ERR, obj);
        Kova_InterpSetError(interp, &errInfo);
        return TCL_ERROR;
    }
    // Hold the parts: installing the result frees the list they live in.
    Kova_ObjRef valueObj(objv[1]);
    // Parsing the heading may recurse through nested Tuple and Relation types. Any failure is
    // already reported in the interpreter.
    Kova_HeadingRef heading(Kova_TupleHeadingNewFromObj(interp, objv[0], &errInfo));
    if (!heading) {
        return TCL_ERROR;
    }
    // convert installs its result in obj, which replaces the list rep that objv points into.
    return convert(heading.get(), interp, valueObj.get(), obj, &errInfo);
}

int SetTupleFromAny(Tcl_Interp *interp, Tcl_Obj *obj)
{
    return Kova_ValueSetFromAny(interp, obj, Kova_TupleObjConvert);
}

int Kova_TupleObjConvert(Kova_TupleHeading *heading, Tcl_Interp *interp, Tcl_Obj *valueText,
                         Tcl_Obj *target, Kova_ErrorInfo *errInfo)
{
    // On failure the error is already reported, and the partly filled tuple is deleted here.
    Kova_Tuple *t = Kova_TupleNew(heading);
    if (Kova_TupleSetFromObj(t, interp, valueText, errInfo) != TCL_OK) {
        Kova_TupleDelete(t);
        return TCL_ERROR;
    }
    installTuple(target, t);
    return TCL_OK;
}

int Kova_TupleSetFromObj(Kova_Tuple *t, Tcl_Interp *interp, Tcl_Obj *nameValueList,
                         Kova_ErrorInfo *errInfo)
{
    Kova_HeldElements elems;
    if (elems.splitPairs(interp, nameValueList, errInfo) != TCL_OK) {
        return TCL_ERROR;
    }
    int objc = elems.size();
    // One offset per pair, each -1 until checkNamesCounted resolves it.
    SmallBuffer<int, 16> offsets(size_t(objc / 2), -1);
    int status = TCL_OK;
    if (!checkNamesCounted(t->heading, objc, elems.data(), offsets, nameValueList, errInfo)) {
        status = TCL_ERROR;
    } else {
        // Values land at heading offsets, not list positions. Heading {a b} with {b 2 a 1} gives
        // values[0] = 1 and values[1] = 2.
        for (int i = 0; i < objc; i += 2) {
            if (!storeCoerced(t, offsets[size_t(i / 2)], elems[i + 1], errInfo)) {
                status = TCL_ERROR;
                break;
            }
        }
    }
    // storeCoerced reports nothing to the interpreter, so the error held in errInfo is set there
    // once, here.
    if (status != TCL_OK) {
        Kova_InterpSetError(interp, errInfo);
    }
    return status;
}

// Unlike the full set, there is no count or repeat check. Each pair goes to
// Kova_TupleUpdateAttrValue in list order. Pairs applied before a failing one are not undone here.
int Kova_TupleUpdateFromObj(Kova_Tuple *t, Tcl_Interp *interp, Tcl_Obj *nameValueList,
                            Kova_ErrorInfo *errInfo)
{
    Kova_HeldElements elems;
    if (elems.splitPairs(interp, nameValueList, errInfo) != TCL_OK) {
        return TCL_ERROR;
    }
    for (int i = 0; i < elems.size(); i += 2) {
        if (!Kova_TupleUpdateAttrValue(t, Tcl_GetString(elems[i]), elems[i + 1], errInfo)) {
            Kova_InterpSetError(interp, errInfo);
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

// Values are positional in heading order. Heading {a int b string} with {1 x} sets a to 1 and b to
// x.
int Kova_TupleSetFromValueList(Kova_Tuple *t, Tcl_Interp *interp, Tcl_Obj *valueList,
                               Kova_ErrorInfo *errInfo)
{
    Kova_HeldElements elems;
    if (elems.split(interp, valueList) != TCL_OK) {
        return TCL_ERROR;
    }
    if (elems.size() != Kova_TupleDegree(t)) {
        Kova_ErrorInfoSetErrorObj(errInfo, KOVA_ERR_WRONG_NUM_ATTRS, valueList);
        Kova_InterpSetError(interp, errInfo);
        return TCL_ERROR;
    }
    for (int i = 0; i < elems.size(); ++i) {
        Tcl_Obj *coerced =
            Kova_AttributeConvertValueToType(interp, t->heading->start[i], elems[i], errInfo);
        if (!coerced) {
            // The coercion's report stands; the record keeps BAD_VALUE.
            Kova_ErrorInfoSetErrorObj(errInfo, KOVA_ERR_BAD_VALUE, elems[i]);
            return TCL_ERROR;
        }
        // Takes the new reference before dropping the old one, so a coercion that returns the
        // stored object leaves it alive.
        Tcl_IncrRefCount(coerced);
        if (t->values[i]) {
            Tcl_DecrRefCount(t->values[i]);
        }
        t->values[i] = coerced;
    }
    return TCL_OK;
}

Kova_Tuple *Kova_TuplePartialSetFromObj(Kova_TupleHeading *heading, Tcl_Interp *interp,
                                        Tcl_Obj *nameValueList, Kova_ErrorInfo *errInfo)
{
    Kova_HeldElements elems;
    if (elems.splitPairs(interp, nameValueList, errInfo) != TCL_OK) {
        return nullptr;
    }
    int objc = elems.size();
    Kova_OpsVector<int> offsets;
    // Unlike a full tuple, any subset of the names is allowed. Only unknown and repeated names
    // fail.
    if (!checkNames(heading, objc, elems.data(), offsets, errInfo)) {
        Kova_InterpSetError(interp, errInfo);
        return nullptr;
    }
    // The new heading lists the named attributes, copied from heading, in the order the list gives
    // them, so value i/2 matches attribute i/2. Heading {a b c} with {c 3 a 1} gives heading {c a}
    // and values {3 1}.
    Kova_TupleHeading *sub = Kova_TupleHeadingNew(objc / 2);
    for (int offset : offsets) {
        Kova_TupleHeadingPushBack(sub, Kova_AttributeDup(Kova_TupleHeadingFetch(heading, offset)));
    }
    Kova_Tuple *t = Kova_TupleNew(sub);
    for (int i = 0; i < objc; i += 2) {
        Tcl_Obj *coerced =
            Kova_AttributeConvertValueToType(interp, sub->start[i / 2], elems[i + 1], errInfo);
        // The coercion was given interp, so its report stands. The tuple built so far is deleted.
        if (!coerced) {
            Kova_TupleDelete(t);
            return nullptr;
        }
        Tcl_IncrRefCount(coerced);
        t->values[i / 2] = coerced;
    }
    return t;
}

Kova_Attribute *Kova_AttributeNewFromObjs(Tcl_Interp *interp, Tcl_Obj *nameObj, Tcl_Obj *typeObj,
                                          Kova_ErrorInfo *errInfo)
{
    int objc;
    Tcl_Obj **objv;
    if (Tcl_ListObjGetElements(interp, typeObj, &objc, &objv) != TCL_OK) {
        return nullptr;
    }
    // An empty type list has no first word. It falls through to the single-word branch, where objc
    // is not 1, and reports BAD_TYPE.
    const char *first = objc > 0 ? Tcl_GetString(objv[0]) : "";
    bool isTuple = strcmp(first, Kova_TupleTypeName) == 0;
    // A tuple or relation type needs exactly two words, the type name and its heading text. The
    // heading is parsed recursively through Kova_TupleHeadingNewFromObj.
    if (isTuple || strcmp(first, Kova_RelationTypeName) == 0) {
        if (objc != 2) {
            Kova_ErrorInfoSetError(errInfo, KOVA_ERR_HEADING_ERR, first);
            Kova_InterpSetError(interp, errInfo);
            return nullptr;
        }
        Kova_TupleHeading *heading = Kova_TupleHeadingNewFromObj(interp, objv[1], errInfo);
        if (!heading) {
            return nullptr;
        }
        const char *name = Tcl_GetString(nameObj);
        Kova_Attribute *attr = isTuple ? Kova_AttributeNewTupleType(name, heading)
                                       : Kova_AttributeNewRelationType(name, heading);
        // The depth guard limits recursion while parsing. This check limits how deeply the
        // finished attribute nests, and the attribute is deleted if it goes too deep.
        if (Kova_AttributeNestDepth(attr) > KOVA_MAX_NESTING) {
            Kova_AttributeDelete(attr);
            Kova_ErrorInfoSetError(errInfo, KOVA_ERR_HEADING_ERR,
                                   "Tuple and Relation types nested too deeply");
            Kova_InterpSetError(interp, errInfo);
            return nullptr;
        }
        return attr;
    }
    // Any other type must be a single word that Kova_AttributeNewTclType accepts. A null from it
    // becomes BAD_TYPE for that word.
    Kova_Attribute *attr =
        objc == 1 ? Kova_AttributeNewTclType(Tcl_GetString(nameObj), first) : nullptr;
    if (!attr) {
        Kova_ErrorInfoSetError(errInfo, KOVA_ERR_BAD_TYPE, first);
        Kova_InterpSetError(interp, errInfo);
    }
    return attr;
}

Kova_TupleHeading *Kova_TupleHeadingNewFromObj(Tcl_Interp *interp, Tcl_Obj *obj,
                                               Kova_ErrorInfo *errInfo)
{
    // The guard is checked before the text is split, so an over-deep nesting is refused before any
    // further recursion takes place.
    DepthGuard guard;
    if (guard.tooDeep()) {
        Kova_ErrorInfoSetError(errInfo, KOVA_ERR_HEADING_ERR,
                               "Tuple and Relation types nested too deeply");
        Kova_InterpSetError(interp, errInfo);
        return nullptr;
    }
    Kova_HeldElements elems;
    if (elems.splitPairs(interp, obj, errInfo) != TCL_OK) {
        return nullptr;
    }
    int objc = elems.size();
    Kova_TupleHeading *heading = Kova_TupleHeadingNew(objc / 2);
    for (int i = 0; i < objc; i += 2) {
        // Each pair is a name and its type words. The first failure deletes the heading built so
        // far, with its error already reported.
        if (!Kova_TupleHeadingAddFromObjs(heading, interp, elems[i], elems[i + 1], errInfo)) {
            Kova_TupleHeadingDelete(heading);
            return nullptr;
        }
    }
    return heading;
}

bool Kova_TupleHeadingAddFromObjs(Kova_TupleHeading *heading, Tcl_Interp *interp, Tcl_Obj *nameObj,
                                  Tcl_Obj *typeObj, Kova_ErrorInfo *errInfo)
{
    Kova_Attribute *attr = Kova_AttributeNewFromObjs(interp, nameObj, typeObj, errInfo);
    if (!attr) {
        return false;
    }
    // The push returns the end iterator when the name is already present. The heading did not take
    // attr in that case, so it is deleted here.
    if (Kova_TupleHeadingPushBack(heading, attr) == Kova_TupleHeadingEnd(heading)) {
        Kova_ErrorInfoSetError(errInfo, KOVA_ERR_DUPLICATE_ATTR, attr->name);
        Kova_InterpSetError(interp, errInfo);
        Kova_AttributeDelete(attr);
        return false;
    }
    return true;
}

Kova_IntVector *Kova_TupleHeadingAttrsFromVect(const Kova_TupleHeading *heading, Tcl_Interp *interp,
                                               int objc, Tcl_Obj *const objv[])
{
    Kova_IntVector *offsets = Kova_IntVector::withCapacity(objc);
    for (int i = 0; i < objc; ++i) {
        const char *name = Tcl_GetString(objv[i]);
        // With heading {a b c}, the names {c a c} give offsets {2 0}, because setAdd drops the
        // repeat.
        int offset = Kova_TupleHeadingIndexOf(heading, name);
        if (offset < 0) {
            Kova_InterpErrorInfo(interp, KOVA_CMD_UNKNOWN, KOVA_OP_NONE, KOVA_ERR_UNKNOWN_ATTR,
                                 name);
            // The first unknown name ends the call. The partly filled vector is freed and the
            // error is reported under the unknown command.
            delete offsets;
            return nullptr;
        }
        offsets->setAdd(offset);
    }
    return offsets;
}

Kova_IntVector *Kova_TupleHeadingAttrsFromObj(const Kova_TupleHeading *heading, Tcl_Interp *interp,
                                              Tcl_Obj *listObj)
{
    int objc;
    Tcl_Obj **objv;
    // A malformed list leaves Tcl's own list error in the interpreter, and no error record is
    // filled.
    if (Tcl_ListObjGetElements(interp, listObj, &objc, &objv) != TCL_OK) {
        return nullptr;
    }
    return Kova_TupleHeadingAttrsFromVect(heading, interp, objc, objv);
}
