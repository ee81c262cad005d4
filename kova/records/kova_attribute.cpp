// Attributes and the scalar type table: validity, equality, ordering and
// hashing of values per type, coercion of values, and the attribute-level
// pieces of text generation.
#include "kova_attribute.h"
#include "kova_tclint.h"
#include "kova_tupleheading.h"

#include <tclTomMath.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

// The keywords of compound type text, written before the nested heading by
// Kova_AttributeConvertType and stored as the typeName of Tuple and Relation attributes.
const char Kova_TupleTypeName[] = "Tuple";
const char Kova_RelationTypeName[] = "Relation";

namespace
{

// Forces a text for the value if it has none, so it is called only after isEmptyValue has ruled
// out a value held as a number.
int stringLength(Tcl_Obj *obj)
{
    int len;
    Tcl_GetStringFromObj(obj, &len);
    return len;
}

// Whether a value is the empty string, without making a text for a value
// held only as a number (whose text is never empty).
bool isEmptyValue(Tcl_Obj *obj)
{
    // An existing text decides at once; only a value without one is checked for a held number
    // before any text is generated.
    if (obj->bytes != nullptr) {
        return obj->length == 0;
    }
    return !Kova_TclHoldsNumber(obj) && stringLength(obj) == 0;
}

// The numeric types cannot convert an empty value: it orders before every
// other value, and two empty values order as equal.
bool orderEmpty(Tcl_Obj *a, Tcl_Obj *b, int *result)
{
    // False when neither value is empty, and the caller must then order by converted value.
    // Example: a empty and b "5" give true with *result -1; both empty give 0.
    bool ea = isEmptyValue(a), eb = isEmptyValue(b);
    if (!ea && !eb) {
        return false;
    }
    *result = ea && eb ? 0 : (ea ? -1 : 1);
    return true;
}

// Folds any ordering of native values to exactly -1, 0 or 1, the form compare rows return.
template <typename T> int threeWay(T a, T b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Hashes the object's bytes, so a double must be made canonical first or 0.0 and -0.0 would hash
// apart.
template <typename T> unsigned int hashOf(const T &value)
{
    return Kova_HashBytes(&value, sizeof(value));
}

// Strings, lists and dicts compare by their text.
int isAString(Tcl_Interp *, Tcl_Obj *)
{
    return TCL_OK;
}

// Lengths are compared first, so texts of different length are unequal without reading their
// bytes.
int stringEqual(Tcl_Obj *a, Tcl_Obj *b)
{
    int la, lb;
    const char *sa = Tcl_GetStringFromObj(a, &la);
    const char *sb = Tcl_GetStringFromObj(b, &lb);
    return la == lb && memcmp(sa, sb, size_t(la)) == 0;
}

// The sign of strcmp is returned as is, not folded to -1/0/1; the row contract only asks for <0, 0
// or >0.
int stringCompare(Tcl_Obj *a, Tcl_Obj *b)
{
    return strcmp(Tcl_GetString(a), Tcl_GetString(b));
}

// Hashes the same bytes stringEqual compares, so equal texts hash alike.
unsigned int stringHash(Tcl_Obj *obj)
{
    int len;
    const char *s = Tcl_GetStringFromObj(obj, &len);
    return Kova_HashBytes(s, size_t(len));
}

// Tcl's status is the answer, with its message left in interp when interp is given; the value is
// parsed as a list to find out.
int isAList(Tcl_Interp *interp, Tcl_Obj *obj)
{
    int len;
    return Tcl_ListObjLength(interp, obj, &len);
}

// As isAList, but the value must parse as a dict.
int isADict(Tcl_Interp *interp, Tcl_Obj *obj)
{
    int size;
    return Tcl_DictObjSize(interp, obj, &size);
}

// Every value has a byte array form, so none is refused.
int isAByteArray(Tcl_Interp *, Tcl_Obj *)
{
    return TCL_OK;
}

// Length first, then bytes, over the byte array forms.
int byteArrayEqual(Tcl_Obj *a, Tcl_Obj *b)
{
    int la, lb;
    const unsigned char *pa = Tcl_GetByteArrayFromObj(a, &la);
    const unsigned char *pb = Tcl_GetByteArrayFromObj(b, &lb);
    return la == lb && memcmp(pa, pb, size_t(la)) == 0;
}

// Orders over the shorter length only: "ab" and "abc" order as equal.
int byteArrayCompare(Tcl_Obj *a, Tcl_Obj *b)
{
    int la, lb;
    const unsigned char *pa = Tcl_GetByteArrayFromObj(a, &la);
    const unsigned char *pb = Tcl_GetByteArrayFromObj(b, &lb);
    int c = memcmp(pa, pb, size_t(la < lb ? la : lb));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Hashes the same bytes byteArrayEqual compares.
unsigned int byteArrayHash(Tcl_Obj *obj)
{
    int len;
    const unsigned char *p = Tcl_GetByteArrayFromObj(obj, &len);
    return Kova_HashBytes(p, size_t(len));
}

// The numeric types share one shape: convert with the Tcl routine, compare
// the native values, hash their bytes.
template <typename T> T hashCanonical(T value)
{
    return value;
}
// 0.0 and -0.0 compare equal but have different bits; mapping both to +0.0 makes keyWord and
// hashOf agree with ==.
double hashCanonical(double value)
{
    return value == 0.0 ? 0.0 : value;
} // -0.0 == 0.0

// The word of a native key: integers by value, doubles by their bits (the
// canonical ones; Tcl refuses NaN, so equal bits are equal values).
inline uint64_t keyWord(int value)
{
    // Sign extension keeps distinct integers distinct: -1 becomes a word with all 64 bits set, 1
    // becomes 1.
    return uint64_t(int64_t(value));
}
inline uint64_t keyWord(long value)
{
    return uint64_t(int64_t(value));
}
inline uint64_t keyWord(long long value)
{
    return uint64_t(int64_t(value));
}
inline uint64_t keyWord(double value)
{
    // The bits are copied with memcpy rather than read through a cast pointer, which the language
    // allows.
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}

// One shape for boolean, int, long, wideInt and double, each built from a traits record that gives
// the native type, its name and its getter.
template <typename Traits> struct NumericType {
    typedef typename Traits::Value T;
    // Traits::get leaves Tcl's message in interp when the value does not convert.
    static int isValid(Tcl_Interp *interp, Tcl_Obj *obj)
    {
        T value;
        return Traits::get(interp, obj, &value);
    }
    // A value that converts is not empty; only one that does not is looked
    // at for the empty string, which equals only itself and hashes to 0.
    static int equal(Tcl_Obj *a, Tcl_Obj *b)
    {
        // A null interp keeps failed conversions from leaving messages; a pair where either fails
        // is equal only when both are empty.
        T x = T(), y = T();
        if (Traits::get(nullptr, a, &x) == TCL_OK && Traits::get(nullptr, b, &y) == TCL_OK) {
            return x == y;
        }
        return isEmptyValue(a) && isEmptyValue(b);
    }
    static int compare(Tcl_Obj *a, Tcl_Obj *b)
    {
        T x = T(), y = T();
        if (Traits::get(nullptr, a, &x) == TCL_OK && Traits::get(nullptr, b, &y) == TCL_OK) {
            // Both converted: native order. Otherwise orderEmpty decides, and a value that neither
            // converts nor is empty ends the process.
            return threeWay(x, y);
        }
        int result = 0;
        if (!orderEmpty(a, b, &result)) {
            Tcl_Panic("%sCompare: cannot convert values to \"%s\"", Traits::name, Traits::name);
        }
        return result;
    }
    // One conversion yields both the word and the hash, both from the canonical value, so the key
    // agrees with equal and hash.
    static bool nativeKey(Tcl_Obj *obj, uint64_t *word, unsigned int *hash)
    {
        T value;
        if (Traits::get(nullptr, obj, &value) != TCL_OK) {
            return false;
        }
        value = hashCanonical(value);
        *word = keyWord(value);
        *hash = hashOf(value);
        return true;
    }
    // A value that converts hashes by its canonical bytes; an empty one hashes to 0; any other
    // ends the process.
    static unsigned int hash(Tcl_Obj *obj)
    {
        T value;
        if (Traits::get(nullptr, obj, &value) == TCL_OK) {
            return hashOf(hashCanonical(value));
        }
        if (!isEmptyValue(obj)) {
            Tcl_Panic("%sHash: cannot convert, \"%s\"", Traits::name, Tcl_GetString(obj));
        }
        return 0;
    }
};

// Each traits record names a type and wraps its Tcl routine (a stubs call,
// which cannot be a template argument itself). Booleans convert to 0 or 1,
// so they hash as ints do.
#define KOVA_NUMERIC_TRAITS(TRAITS, VALUE, NAME, GETTER)                                           \
    struct TRAITS {                                                                                \
        typedef VALUE Value;                                                                       \
        static constexpr const char *name = NAME;                                                  \
        static int get(Tcl_Interp *interp, Tcl_Obj *obj, VALUE *v)                                 \
        {                                                                                          \
            return held(obj, v) ? TCL_OK : GETTER(interp, obj, v);                                 \
        }                                                                                          \
        static bool held(Tcl_Obj *obj, VALUE *v);                                                  \
    };
// The getter runs only when held declines, so held decides only the fast path and never changes
// the answer.
KOVA_NUMERIC_TRAITS(BooleanTraits, int, "boolean", Tcl_GetBooleanFromObj)
KOVA_NUMERIC_TRAITS(IntTraits, int, "int", Tcl_GetIntFromObj)
KOVA_NUMERIC_TRAITS(LongTraits, long, "long", Tcl_GetLongFromObj)
KOVA_NUMERIC_TRAITS(WideIntTraits, Tcl_WideInt, "wideInt", Tcl_GetWideIntFromObj)
KOVA_NUMERIC_TRAITS(DoubleTraits, double, "double", Tcl_GetDoubleFromObj)
#undef KOVA_NUMERIC_TRAITS

// `held` reads a value that Tcl already holds in the integer or double form
// (the common case in relations), giving what the Tcl routine would give,
// without the call; anything else goes to the routine.
bool BooleanTraits::held(Tcl_Obj *, int *)
{
    // Booleans always go to Tcl_GetBooleanFromObj, which decides what counts as true or false.
    return false;
}
bool IntTraits::held(Tcl_Obj *obj, int *v)
{
    long l;
    // The range Tcl_GetIntFromObj accepts; outside it, Tcl reports the error.
    if (!Kova_TclHeldLong(obj, &l) || l > long(UINT_MAX) || l < -long(UINT_MAX)) {
        return false;
    }
    *v = int(l);
    return true;
}
bool LongTraits::held(Tcl_Obj *obj, long *v)
{
    return Kova_TclHeldLong(obj, v);
}
bool WideIntTraits::held(Tcl_Obj *obj, Tcl_WideInt *v)
{
    // A held long widens to Tcl_WideInt without loss; anything else goes to Tcl_GetWideIntFromObj.
    long l;
    if (!Kova_TclHeldLong(obj, &l)) {
        return false;
    }
    *v = Tcl_WideInt(l);
    return true;
}
bool DoubleTraits::held(Tcl_Obj *obj, double *v)
{
    // A NaN is refused by the routine; leave it to report so.
    double d;
    if (!Kova_TclHeldDouble(obj, &d) || std::isnan(d)) {
        return false;
    }
    *v = d;
    return true;
}
// The scalar numeric rows of Kova_Types use these instantiations.
typedef NumericType<BooleanTraits> BooleanType;
typedef NumericType<IntTraits> IntType;
typedef NumericType<LongTraits> LongType;
typedef NumericType<WideIntTraits> WideIntType;
typedef NumericType<DoubleTraits> DoubleType;

// Big integers convert into a fresh mp_int each time; it is cleared after use.
class Bignum
{
public:
    // ok_ records success so the destructor clears only an mp_int that Tcl filled.
    bool get(Tcl_Interp *interp, Tcl_Obj *obj)
    {
        ok_ = Tcl_GetBignumFromObj(interp, obj, &value_) == TCL_OK;
        return ok_;
    }
    ~Bignum()
    {
        // A failed conversion leaves nothing to clear.
        if (ok_) {
            mp_clear(&value_);
        }
    }
    const mp_int *value() const { return &value_; }

private:
    mp_int value_;
    bool ok_ = false;
};

// The converted value is discarded at once; only whether it converts matters.
int isABignum(Tcl_Interp *interp, Tcl_Obj *obj)
{
    Bignum b;
    return b.get(interp, obj) ? TCL_OK : TCL_ERROR;
}

// Both values must convert for mp_cmp; otherwise the empty-string rule decides.
int bignumEqual(Tcl_Obj *a, Tcl_Obj *b)
{
    Bignum x, y;
    if (x.get(nullptr, a) && y.get(nullptr, b)) {
        return mp_cmp(x.value(), y.value()) == MP_EQ;
    }
    return isEmptyValue(a) && isEmptyValue(b);
}

// The empty check comes before conversion here, so an empty value never reaches
// Tcl_GetBignumFromObj.
int bignumCompare(Tcl_Obj *a, Tcl_Obj *b)
{
    int result;
    if (orderEmpty(a, b, &result)) {
        return result;
    }
    Bignum x, y;
    if (!x.get(nullptr, a) || !y.get(nullptr, b)) {
        Tcl_Panic("bignumCompare: cannot convert values to \"%s\"", "bignum");
    }
    int c = mp_cmp(x.value(), y.value());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Hashes only the used digits, not the sign, so 5 and -5 share a hash while equality still tells
// them apart; an empty value hashes to 0, any other unconvertible value ends the process.
unsigned int bignumHash(Tcl_Obj *obj)
{
    Bignum b;
    if (!b.get(nullptr, obj)) {
        if (isEmptyValue(obj)) {
            return 0;
        }
        Tcl_Panic("bignumHash: cannot convert, \"%s\"", Tcl_GetString(obj));
    }
    const mp_int *v = b.value();
    return Kova_HashBytes(v->dp, size_t(v->used) * sizeof(mp_digit));
}

// Sorted by name in byte order for the binary search.
const Kova_AttrType Kova_Types[] = {
    {"bignum", isABignum, bignumEqual, bignumCompare, bignumHash, nullptr},
    {"boolean", BooleanType::isValid, BooleanType::equal, BooleanType::compare, BooleanType::hash,
     BooleanType::nativeKey},
    {"bytearray", isAByteArray, byteArrayEqual, byteArrayCompare, byteArrayHash, nullptr},
    {"dict", isADict, stringEqual, stringCompare, stringHash, nullptr},
    {"double", DoubleType::isValid, DoubleType::equal, DoubleType::compare, DoubleType::hash,
     DoubleType::nativeKey},
    {"int", IntType::isValid, IntType::equal, IntType::compare, IntType::hash, IntType::nativeKey},
    {"list", isAList, stringEqual, stringCompare, stringHash, nullptr},
    {"long", LongType::isValid, LongType::equal, LongType::compare, LongType::hash,
     LongType::nativeKey},
    {"string", isAString, stringEqual, stringCompare, stringHash, nullptr},
    {"wideInt", WideIntType::isValid, WideIntType::equal, WideIntType::compare, WideIntType::hash,
     WideIntType::nativeKey},
};

// Compares a bare name (the key) with a row's name for bsearch over Kova_Types, which only works
// while the table stays sorted.
int cmpTypeNames(const void *key, const void *row)
{
    return strcmp(static_cast<const char *>(key), static_cast<const Kova_AttrType *>(row)->name);
}

// One allocation holds the record and a copy of the name, so Kova_Free on the record frees both;
// typeName is kept as a pointer, never copied.
Kova_Attribute *newAttribute(const char *name, const char *typeName, Kova_AttrDataType kind,
                             Kova_TupleHeading *heading, const Kova_AttrType *type)
{
    size_t nameLen = strlen(name);
    Kova_Attribute *attr =
        static_cast<Kova_Attribute *>(Kova_Alloc(sizeof(Kova_Attribute) + nameLen + 1));
    // attr + 1 is the first byte past the record, where the name's nameLen + 1 bytes are placed.
    attr->name = reinterpret_cast<char *>(attr + 1);
    memcpy(attr->name, name, nameLen + 1);
    attr->typeName = typeName;
    attr->attrType = kind;
    attr->heading = heading;
    attr->type = type;
    // A compound attribute holds its own reference to the heading, which Kova_AttributeDelete
    // gives back.
    if (heading) {
        Kova_TupleHeadingReference(heading);
    }
    return attr;
}

const Kova_AttrType *typeOf(const Kova_Attribute *attr)
{
    // Only scalar attributes have a table row; a compound one reaching here trips the assertion.
    KOVA_ASSERT(attr->type != nullptr);
    return attr->type;
}

// The two compound rows, provided by the value types (values/).
const Kova_CompoundType *compoundRows[Relation_Type + 1];

const char *kindName(Kova_AttrDataType kind)
{
    // Any kind other than Tuple_Type is named "relation"; only the two compound kinds are passed.
    return kind == Tuple_Type ? "tuple" : "relation";
}

// The record a compound value holds, converted without an interpreter.
const void *recordOf(const Kova_CompoundType *row, Tcl_Obj *value)
{
    // A null interp means a failed conversion returns null without leaving a message.
    return row->recordOf(nullptr, value);
}

} // namespace

bool Kova_AttributeProvideCompound(Kova_AttrDataType kind, const Kova_CompoundType *row)
{
    // The array is indexed by kind; slot Tcl_Type is never filled, and a second call for a kind
    // replaces the first row.
    KOVA_ASSERT(kind == Tuple_Type || kind == Relation_Type);
    compoundRows[kind] = row;
    return true;
}

const Kova_CompoundType *Kova_AttributeCompound(Kova_AttrDataType kind)
{
    KOVA_ASSERT(kind == Tuple_Type || kind == Relation_Type);
    const Kova_CompoundType *row = compoundRows[kind];
    // A compound kind used before its row was installed ends the process here instead of following
    // a null pointer.
    if (row == nullptr) {
        Tcl_Panic("kova: no value type for %s-valued attributes is linked in", kindName(kind));
    }
    return row;
}

const Kova_AttrType *findKovaType(const char *name)
{
    // Case-sensitive lookup: "int" finds its row and "Int" gives null.
    return static_cast<const Kova_AttrType *>(bsearch(name, Kova_Types,
                                                      sizeof(Kova_Types) / sizeof(Kova_Types[0]),
                                                      sizeof(Kova_Types[0]), cmpTypeNames));
}

Kova_Attribute *Kova_AttributeNewTclType(const char *name, const char *typeName)
{
    // The stored typeName is the row's own spelling, so the caller's typeName string need not
    // outlive the attribute; an unknown type gives null.
    const Kova_AttrType *type = findKovaType(typeName);
    return type ? newAttribute(name, type->name, Tcl_Type, nullptr, type) : nullptr;
}

Kova_Attribute *Kova_AttributeNewTupleType(const char *name, Kova_TupleHeading *heading)
{
    // The heading gains a reference in newAttribute; the caller keeps its own.
    KOVA_ASSERT(heading != nullptr);
    return newAttribute(name, Kova_TupleTypeName, Tuple_Type, heading, nullptr);
}

Kova_Attribute *Kova_AttributeNewRelationType(const char *name, Kova_TupleHeading *heading)
{
    KOVA_ASSERT(heading != nullptr);
    return newAttribute(name, Kova_RelationTypeName, Relation_Type, heading, nullptr);
}

// Null is ignored. A compound attribute gives back its heading reference before the single
// allocation is freed.
void Kova_AttributeDelete(Kova_Attribute *attr)
{
    if (!attr) {
        return;
    }
    switch (attr->attrType) {
    case Tcl_Type:
        KOVA_ASSERT(attr->heading == nullptr);
        break;
    case Tuple_Type:
    case Relation_Type:
        KOVA_ASSERT(attr->heading != nullptr);
        Kova_TupleHeadingUnreference(attr->heading);
        break;
    default:
        // Any other kind value means the record is corrupt, so the process ends.
        Tcl_Panic("Kova_AttributeDelete: unknown attribute type: %d", attr->attrType);
    }
    Kova_Free(attr);
}

Kova_Attribute *Kova_AttributeDup(const Kova_Attribute *attr)
{
    // A new allocation with the same name, sharing the table row or heading, the heading by a new
    // reference.
    return Kova_AttributeRename(attr, attr->name);
}

Kova_Attribute *Kova_AttributeRename(const Kova_Attribute *attr, const char *newName)
{
    switch (attr->attrType) {
    case Tcl_Type:
    case Tuple_Type:
    case Relation_Type:
        // typeName and type are shared pointers into static storage; the heading, if any, is
        // referenced again by newAttribute.
        return newAttribute(newName, attr->typeName, attr->attrType, attr->heading, attr->type);
    default:
        Tcl_Panic("Kova_AttributeRename: unknown attribute type: %d", attr->attrType);
    }
    return nullptr;
}

int Kova_AttributeTypeEqual(const Kova_Attribute *a1, const Kova_Attribute *a2)
{
    // Only a1's kind is read; Kova_AttributeEqual has already checked that both kinds match.
    // Scalar rows compare by address, since each type name has one row.
    switch (a1->attrType) {
    case Tcl_Type:
        return a1->type == a2->type;
    case Tuple_Type:
    case Relation_Type:
        return Kova_TupleHeadingEqual(a1->heading, a2->heading);
    default:
        Tcl_Panic("Kova_AttributeTypeEqual: unknown attribute type: %d", a1->attrType);
    }
    return 0;
}

int Kova_AttributeEqual(const Kova_Attribute *a1, const Kova_Attribute *a2)
{
    // The same record is equal to itself without comparing names or headings.
    if (a1 == a2) {
        return 1;
    }
    return strcmp(a1->name, a2->name) == 0 && a1->attrType == a2->attrType &&
           Kova_AttributeTypeEqual(a1, a2);
}

int Kova_AttributeNestDepth(const Kova_Attribute *attr)
{
    // Example: a Relation attribute whose heading has nestDepth 2 gives 3; a scalar gives 0.
    return attr->heading ? attr->heading->nestDepth + 1 : 0;
}

char *Kova_AttributeToString(const Kova_Attribute *attr)
{
    // Zeroing sets attrType to Tcl_Type and the nested pointer to null, so freeing stays correct
    // whatever the scans fill in.
    Kova_AttributeTypeScanFlags flags;
    memset(&flags, 0, sizeof(flags));
    // Name, one space, type. Example: name "x" of type "int" scans to 1 + 1 + 3 = 5, the buffer
    // holds 6 with the terminator, and the text is "x int".
    int length = Kova_AttributeScanName(attr, &flags) + 1 + Kova_AttributeScanType(attr, &flags);
    char *text = (char *)ckalloc(length + 1);
    char *p = text;
    p += Kova_AttributeConvertName(attr, p, &flags);
    *p++ = ' ';
    p += Kova_AttributeConvertType(attr, p, &flags);
    *p = '\0';
    KOVA_ASSERT(p - text <= length);
    // Releases the nested flags that the heading scan may have allocated for a compound type.
    Kova_AttributeTypeScanFlagsFree(&flags);
    return text;
}

Tcl_Obj *Kova_AttributeConvertValueToType(Tcl_Interp *interp, Kova_Attribute *attr, Tcl_Obj *value,
                                          Kova_ErrorInfo *errInfo)
{
    // An empty value is accepted for every scalar type, and the same object comes back; otherwise
    // the table row decides.
    if (attr->attrType == Tcl_Type) {
        if (isEmptyValue(value) || typeOf(attr)->isValid(interp, value) == TCL_OK) {
            return value;
        }
        Kova_ErrorInfoSetErrorObj(errInfo, KOVA_ERR_BAD_VALUE, value);
        Kova_InterpSetError(interp, errInfo);
        return nullptr;
    }
    if (attr->attrType != Tuple_Type && attr->attrType != Relation_Type) {
        Tcl_Panic("Kova_AttributeConvertValueToType: unknown attribute type: %d", attr->attrType);
    }
    const Kova_CompoundType *row = Kova_AttributeCompound(attr->attrType);
    Tcl_Obj *result = value;
    // A value already of the row's Tcl type skips parsing and goes straight to the heading check.
    if (value->typePtr != row->objType) {
        // Convert the value text over the attribute's heading, in place
        // unless others hold the value.
        Tcl_Obj *target = Tcl_IsShared(value) ? Tcl_DuplicateObj(value) : value;
        if (row->convert(attr->heading, interp, target, target, errInfo) != TCL_OK) {
            if (target != value) {
                Tcl_DecrRefCount(target); // the unreferenced duplicate goes
            }
            return nullptr;
        }
        // The old text is dropped, so the next read makes it again from the converted record.
        Tcl_InvalidateStringRep(target);
        result = target;
    }
    // The result may be the caller's value or a new object; the caller tells them apart by
    // comparing pointers.
    const void *record = recordOf(row, result);
    Kova_TupleHeading *heading = row->headingOf(record);
    // Equal headings may still list attributes in different orders, which the next step handles.
    if (!Kova_TupleHeadingEqual(heading, attr->heading)) {
        // The converted duplicate is dropped before the error, which names the caller's original
        // value.
        if (result != value) {
            Tcl_DecrRefCount(result);
        }
        Kova_ErrorInfoSetErrorObj(errInfo, KOVA_ERR_HEADING_NOT_EQUAL, value);
        Kova_InterpSetError(interp, errInfo);
        return nullptr;
    }
    if (heading != attr->heading) {
        // The values of an attribute follow its heading, as every value
        // read from text does, so their text and the order of unwrapped
        // attributes do not depend on where the value came from.
        Kova_IntVector *order = Kova_TupleHeadingNewOrderMap(attr->heading, heading);
        // When no map is returned the value is kept as it is.
        if (order) {
            // The reordered value is built from the record before the intermediate object that
            // holds that record is dropped.
            Tcl_Obj *reordered = row->inOrder(record, attr->heading, order);
            delete order;
            if (result != value) {
                Tcl_DecrRefCount(result);
            }
            result = reordered;
        }
    }
    return result;
}

int Kova_AttributeValueEqual(const Kova_Attribute *attr, Tcl_Obj *v1, Tcl_Obj *v2)
{
    switch (attr->attrType) {
    case Tcl_Type:
        // Each type's equality keeps the empty-string rule itself.
        return v1 == v2 || typeOf(attr)->isEqual(v1, v2);
    case Tuple_Type:
    case Relation_Type: {
        // Both values are converted; either failing ends the process, since attribute values are
        // expected to already be of the kind.
        const Kova_CompoundType *row = Kova_AttributeCompound(attr->attrType);
        const void *r1 = recordOf(row, v1);
        const void *r2 = r1 ? recordOf(row, v2) : nullptr;
        if (!r1 || !r2) {
            Tcl_Panic("Kova_AttributeValueEqual: cannot convert to %s", kindName(attr->attrType));
        }
        // Converting v2 may not disturb v1: they are distinct objects or equal.
        return v1 == v2 || row->isEqual(recordOf(row, v1), r2);
    }
    default:
        Tcl_Panic("Kova_AttributeValueEqual: unknown attribute type: %d", attr->attrType);
    }
    return 0;
}

int Kova_AttributeValueCompare(const Kova_Attribute *attr, Tcl_Obj *v1, Tcl_Obj *v2)
{
    switch (attr->attrType) {
    case Tcl_Type:
        // Only scalars have an order; the compound cases below end the process.
        return typeOf(attr)->compare(v1, v2);
    case Tuple_Type:
        Tcl_Panic("Kova_AttributeValueCompare: attempt to compare Tuple types");
        break;
    case Relation_Type:
        Tcl_Panic("Kova_AttributeValueCompare: attempt to compare Relation types");
        break;
    default:
        Tcl_Panic("Kova_AttributeValueCompare: unknown attribute type: %d", attr->attrType);
    }
    return 0;
}

unsigned int Kova_AttributeHashValue(const Kova_Attribute *attr, Tcl_Obj *value)
{
    switch (attr->attrType) {
    case Tcl_Type:
        // Equal values hash alike because each row hashes what its equality compares.
        return typeOf(attr)->hash(value); // 0 for the empty string, in every type
    case Tuple_Type:
    case Relation_Type: {
        // By content, consistent with equality; 0 when the value cannot be
        // read (equality then decides, and reports the fault).
        const Kova_CompoundType *row = Kova_AttributeCompound(attr->attrType);
        // A null interp keeps a failed conversion silent here.
        const void *record = recordOf(row, value);
        return record ? row->hash(record) : 0;
    }
    default:
        Tcl_Panic("Kova_AttributeHashValue: unknown attribute type: %d", attr->attrType);
    }
    return 0;
}

Tcl_Obj *Kova_AttributeValueObj(Tcl_Interp *interp, const Kova_Attribute *attr, Tcl_Obj *value)
{
    char *text = nullptr;
    switch (attr->attrType) {
    case Tcl_Type:
        // A scalar value is its own text form: the same object is returned.
        return value;
    case Tuple_Type:
    case Relation_Type: {
        const Kova_CompoundType *row = Kova_AttributeCompound(attr->attrType);
        // With interp given, a failed conversion leaves the message there and the null is passed
        // back.
        const void *record = row->recordOf(interp, value);
        if (record == nullptr) {
            return nullptr;
        }
        // The record's text is copied into a new string object, then the buffer from valueString
        // is freed.
        text = row->valueString(record);
        break;
    }
    default:
        Tcl_Panic("Kova_AttributeValueObj: unknown attribute type: %d", attr->attrType);
    }
    Tcl_Obj *result = Tcl_NewStringObj(text, -1);
    ckfree(text);
    return result;
}

int Kova_AttributeScanName(const Kova_Attribute *attr, Kova_AttributeTypeScanFlags *flags)
{
    // The flags and length are stored for Kova_AttributeConvertName, which must be called with the
    // same flags.
    flags->nameLength = Tcl_ScanElement(attr->name, &flags->nameFlags);
    return flags->nameLength;
}

int Kova_AttributeConvertName(const Kova_Attribute *attr, char *dst,
                              const Kova_AttributeTypeScanFlags *flags)
{
    return Tcl_ConvertElement(attr->name, dst, flags->nameFlags);
}

// A compound type element is "{Keyword {nested heading}}".
int Kova_AttributeScanType(const Kova_Attribute *attr, Kova_AttributeTypeScanFlags *flags)
{
    // Recording the kind here tells the free routine whether nested flags exist.
    flags->attrType = attr->attrType;
    switch (attr->attrType) {
    case Tcl_Type:
        return Tcl_ScanElement(attr->typeName, &flags->flags.simpleFlags);
    case Tuple_Type:
    case Relation_Type:
        // The 5 counts the '{', ' ', '{', '}' and '}' that ConvertType writes around the heading.
        // Example: "Tuple" over a heading scanning to 7 gives 5 + 5 + 7 = 17.
        return int(strlen(attr->typeName)) + 5 + Kova_TupleHeadingScan(attr->heading, flags);
    default:
        Tcl_Panic("Kova_AttributeScanType: unknown attribute type: %d", attr->attrType);
    }
    return 0;
}

int Kova_AttributeConvertType(const Kova_Attribute *attr, char *dst,
                              const Kova_AttributeTypeScanFlags *flags)
{
    switch (attr->attrType) {
    case Tcl_Type:
        return Tcl_ConvertElement(attr->typeName, dst, flags->flags.simpleFlags);
    case Tuple_Type:
    case Relation_Type: {
        // Writes "{Keyword {heading}}" in the layout ScanType measured.
        char *p = dst;
        *p++ = '{';
        size_t n = strlen(attr->typeName);
        memcpy(p, attr->typeName, n);
        p += n;
        *p++ = ' ';
        *p++ = '{';
        p += Kova_TupleHeadingConvert(attr->heading, p, flags);
        *p++ = '}';
        *p++ = '}';
        return int(p - dst);
    }
    default:
        Tcl_Panic("Kova_AttributeConvertType: unknown attribute type: %d", attr->attrType);
    }
    return 0;
}

int Kova_AttributeScanValue(const Kova_Attribute *attr, Tcl_Obj *value,
                            Kova_AttributeValueScanFlags *flags)
{
    flags->attrType = attr->attrType;
    switch (attr->attrType) {
    case Tcl_Type:
        // Tcl_GetString may generate the value's text; the quoting flags are kept for the convert
        // pass.
        return Tcl_ScanElement(Tcl_GetString(value), &flags->flags.simpleFlags);
    case Tuple_Type:
    case Relation_Type: {
        const Kova_CompoundType *row = Kova_AttributeCompound(attr->attrType);
        // recordOf converts the value if needed, so the assertion in ConvertValue holds when it
        // follows this scan on the same value.
        const void *record = recordOf(row, value);
        KOVA_ASSERT(record != nullptr);
        return row->scanValue(record, flags);
    }
    default:
        Tcl_Panic("Kova_AttributeScanValue: unknown attribute type: %d", attr->attrType);
    }
    return 0;
}

int Kova_AttributeConvertValue(const Kova_Attribute *attr, Tcl_Obj *value, char *dst,
                               const Kova_AttributeValueScanFlags *flags)
{
    switch (attr->attrType) {
    case Tcl_Type:
        return Tcl_ConvertElement(Tcl_GetString(value), dst, flags->flags.simpleFlags);
    case Tuple_Type:
    case Relation_Type: {
        const Kova_CompoundType *row = Kova_AttributeCompound(attr->attrType);
        // Relies on the scan having left the value in the row's Tcl type.
        KOVA_ASSERT(value->typePtr == row->objType);
        return row->convertValue(recordOf(row, value), dst, flags);
    }
    default:
        Tcl_Panic("Kova_AttributeConvertValue: unknown attribute type: %d", attr->attrType);
    }
    return 0;
}

void Kova_AttributeTypeScanFlagsFree(Kova_AttributeTypeScanFlags *flags)
{
    // Scalar flags own no memory.
    if (flags->attrType == Tcl_Type) {
        return;
    }
    // Nested flags are freed depth first; the pointer is then nulled so a second call does
    // nothing.
    Kova_AttributeTypeScanFlags *nested = flags->flags.compoundFlags.flags;
    if (nested) {
        for (int i = 0; i < flags->flags.compoundFlags.count; ++i) {
            Kova_AttributeTypeScanFlagsFree(&nested[i]);
        }
        Kova_Free(nested);
        flags->flags.compoundFlags.flags = nullptr;
    }
}

void Kova_AttributeValueScanFlagsFree(Kova_AttributeValueScanFlags *flags)
{
    // As for type flags: a scalar value owns no nested flags.
    if (flags->attrType == Tcl_Type) {
        return;
    }
    // Each nested entry is freed before the array that holds them, and the pointer is nulled
    // afterwards.
    Kova_AttributeValueScanFlags *nested = flags->flags.compoundFlags.flags;
    if (nested) {
        for (int i = 0; i < flags->flags.compoundFlags.count; ++i) {
            Kova_AttributeValueScanFlagsFree(&nested[i]);
        }
        Kova_Free(nested);
        flags->flags.compoundFlags.flags = nullptr;
    }
}
