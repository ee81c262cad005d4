// Pools of shared values (see kova_valuepool.h).
#include "kova_valuepool.h"

#include <algorithm>
#include <cstring>

#include "kova_tupleheading.h"
#include "kova_utils.h"

namespace
{

// Tcl's registered object types for int, wide and double values. keyOf compares a value's typePtr
// against them to decide which values get a number key.
struct NumberTypes {
    const Tcl_ObjType *integer = Tcl_GetObjType("int");
    const Tcl_ObjType *wide = Tcl_GetObjType("wideInt");
    const Tcl_ObjType *real = Tcl_GetObjType("double");
};

// The static is built on the first call, so the type lookups happen once per process.
const NumberTypes &numberTypes()
{
    static const NumberTypes types;
    return types;
}

} // namespace

// Pool k serves attribute first + k. For example, a heading of 5 attributes with first 2 gives 3
// pools. Pools of attributes whose type is not Tcl_Type are turned off, so share passes their
// values through.
Kova_OpsVector<Kova_ValuePool> Kova_ValuePool::forAttributes(const Kova_TupleHeading *heading,
                                                             int first)
{
    Kova_OpsVector<Kova_ValuePool> pools(size_t(Kova_TupleHeadingSize(heading) - first));
    for (size_t k = 0; k < pools.size(); ++k) {
        if (Kova_TupleHeadingFetch(heading, first + int(k))->attrType != Tcl_Type) {
            pools[k].turnOff();
        }
    }
    return pools;
}

// Releases the reference that add took on each held value.
Kova_ValuePool::~Kova_ValuePool()
{
    for (Entry &e : slots_) {
        if (e.value != nullptr) {
            Tcl_DecrRefCount(e.value);
        }
    }
}

// The moved-from pool is left empty, so its destructor releases nothing.
Kova_ValuePool::Kova_ValuePool(Kova_ValuePool &&other) noexcept
    : on_(other.on_), count_(other.count_), slots_(std::move(other.slots_))
{
    other.slots_.clear();
    other.count_ = 0;
}

// On a hit, the pooled value is returned and the caller's value stays outside the pool. On a miss,
// the caller's value joins the pool.
Tcl_Obj *Kova_ValuePool::share(Tcl_Obj *value)
{
    Key key;
    if (!on_ || !keyOf(value, &key)) {
        return value;
    }
    Tcl_Obj *shared = find(key, value);
    if (shared != nullptr) {
        return shared;
    }
    add(key, value);
    return value;
}

// make runs only on a miss or when the pool is off, so a hit creates no new object.
template <typename Make> Tcl_Obj *Kova_ValuePool::number(Kind kind, uint64_t word, Make make)
{
    if (!on_) {
        return make();
    }
    Key key = keyFor(kind, word);
    Tcl_Obj *shared = find(key, nullptr);
    if (shared != nullptr) {
        return shared;
    }
    Tcl_Obj *value = make();
    add(key, value);
    return value;
}

Tcl_Obj *Kova_ValuePool::integer(Tcl_WideInt i)
{
    return number(wholeNumber, uint64_t(i), [i] { return Tcl_NewWideIntObj(i); });
}

// The key is the double's bit pattern, so 0.0 and -0.0 are pooled apart.
Tcl_Obj *Kova_ValuePool::real(double d)
{
    uint64_t word;
    std::memcpy(&word, &d, sizeof d);
    return number(doubleNumber, word, [d] { return Tcl_NewDoubleObj(d); });
}

// A value that has a text is keyed by its bytes, even if it is also a number, so "01" and "1" stay
// distinct. Any other type yields no key and is left unshared.
bool Kova_ValuePool::keyOf(Tcl_Obj *value, Key *key)
{
    const NumberTypes &types = numberTypes();
    if (value->bytes != nullptr) {
        *key = keyFor(text, Kova_HashBytes(value->bytes, size_t(value->length)));
        return true;
    }
    if (value->typePtr != nullptr &&
        (value->typePtr == types.integer || value->typePtr == types.wide)) {
        Tcl_WideInt w;
        if (Tcl_GetWideIntFromObj(nullptr, value, &w) != TCL_OK) {
            return false;
        }
        *key = keyFor(wholeNumber, uint64_t(w));
        return true;
    }
    if (value->typePtr != nullptr && value->typePtr == types.real) {
        double d;
        if (Tcl_GetDoubleFromObj(nullptr, value, &d) != TCL_OK) {
            return false;
        }
        uint64_t word;
        std::memcpy(&word, &d, sizeof d);
        *key = keyFor(doubleNumber, word);
        return true;
    }
    return false;
}

// The word (a number, or a text's hash) with the hash that places it.
Kova_ValuePool::Key Kova_ValuePool::keyFor(Kind kind, uint64_t word)
{
    // Adding kind keeps equal words of different kinds from always sharing a slot. The high 32
    // bits of the product become the hash.
    uint64_t h = (word + kind) * 0x9E3779B97F4A7C15ull;
    return Key{kind, word, unsigned(h >> 32)};
}

// Numbers are equal by their word; texts by their bytes.
bool Kova_ValuePool::same(const Entry &e, Tcl_Obj *value)
{
    // A number key holds the number itself, so equal kind and word already means equal. A text key
    // holds only a hash, so the bytes are compared to rule out collisions.
    if (e.key.kind != text) {
        return true;
    }
    int length1, length2;
    const char *bytes1 = Tcl_GetStringFromObj(e.value, &length1);
    const char *bytes2 = Tcl_GetStringFromObj(value, &length2);
    return length1 == length2 && std::memcmp(bytes1, bytes2, size_t(length1)) == 0;
}

Tcl_Obj *Kova_ValuePool::find(const Key &key, Tcl_Obj *value) const
{
    if (slots_.empty()) {
        return nullptr;
    }
    // Linear probing. The slot count is 16 times a power of two, so the mask wraps the index. The
    // table is never full, so the probe always reaches an empty slot.
    for (size_t at = key.hash & (slots_.size() - 1);; at = (at + 1) & (slots_.size() - 1)) {
        const Entry &e = slots_[at];
        if (e.value == nullptr) {
            return nullptr;
        }
        // For number lookups value is null; same reads it only for text keys.
        if (e.key.kind == key.kind && e.key.word == key.word && same(e, value)) {
            return e.value;
        }
    }
}

bool Kova_ValuePool::add(const Key &key, Tcl_Obj *value)
{
    // Once the pool holds limit values it turns off for good and keeps the values it already has.
    if (count_ >= limit) {
        on_ = false;
        return false;
    }
    // The table is kept at most half full. For example, adding a 9th value to 16 slots (2*9 > 16)
    // doubles it to 32. Old entries are re-placed because their slot depends on the table size.
    if (2 * (count_ + 1) > slots_.size()) {
        Kova_OpsVector<Entry> old(std::max<size_t>(16, 2 * slots_.size()));
        old.swap(slots_);
        for (const Entry &e : old) {
            if (e.value != nullptr) {
                place(e);
            }
        }
    }
    // This reference keeps the pooled value alive until the destructor releases it.
    Tcl_IncrRefCount(value);
    place(Entry{value, key});
    ++count_;
    return true;
}

void Kova_ValuePool::place(const Entry &entry)
{
    size_t at = entry.key.hash & (slots_.size() - 1);
    while (slots_[at].value != nullptr) {
        at = (at + 1) & (slots_.size() - 1);
    }
    slots_[at] = entry;
}
