// Pools of shared values: values that are exactly the same (the same text;
// or, where neither has a text yet, the same integer or the same double, bit
// for bit) kept as one Tcl value. Scripts see the same texts; a column of
// few distinct values (a category, a flag, a count) then costs a few value
// records in all, rather than one per tuple scattered over memory, so walks
// over it stay in the caches and building it makes few objects. A pool that
// keeps meeting new values (a key) stops sharing once it holds `limit`.
#ifndef KOVA_VALUEPOOL_H
#define KOVA_VALUEPOOL_H

#include <tcl.h>

#include <cstdint>

#include "kova_relation_ops_index.h"

struct Kova_TupleHeading;

class Kova_ValuePool
{
public:
    static constexpr size_t limit = 1024;

    Kova_ValuePool() = default;
    ~Kova_ValuePool();
    Kova_ValuePool(const Kova_ValuePool &) = delete;
    Kova_ValuePool &operator=(const Kova_ValuePool &) = delete;
    Kova_ValuePool(Kova_ValuePool &&other) noexcept;

    // One pool per attribute of `heading` from slot `first` on; pools of
    // attributes that hold tuples or relations are off.
    static Kova_OpsVector<Kova_ValuePool> forAttributes(const Kova_TupleHeading *heading,
                                                        int first = 0);

    bool on() const { return on_; }
    void turnOff() { on_ = false; }

    // The pool's value equal to `value`, which joins the pool when new.
    // `value` itself when it has no pooled form (or the pool is off).
    Tcl_Obj *share(Tcl_Obj *value);
    // The pool's value of the number: an existing one, or a new value
    // (Tcl_NewWideIntObj / Tcl_NewDoubleObj) that joins the pool. The caller
    // takes no reference from the pool.
    Tcl_Obj *integer(Tcl_WideInt i);
    Tcl_Obj *real(double d);

private:
    enum Kind : uint8_t { text, wholeNumber, doubleNumber };
    struct Key {
        Kind kind;
        uint64_t word; // the number, or the text's hash
        unsigned hash;
    };
    struct Entry {
        Tcl_Obj *value = nullptr;
        Key key{};
    };

    static bool keyOf(Tcl_Obj *value, Key *key);
    static Key keyFor(Kind kind, uint64_t word);
    static bool same(const Entry &e, Tcl_Obj *value);
    Tcl_Obj *find(const Key &key, Tcl_Obj *value) const;
    // False, and the pool off, once it is full.
    bool add(const Key &key, Tcl_Obj *value);
    void place(const Entry &entry);
    template <typename Make> Tcl_Obj *number(Kind kind, uint64_t word, Make make);

    bool on_ = true;
    size_t count_ = 0;
    Kova_OpsVector<Entry> slots_; // at most half full; made with the first value
};

#endif
