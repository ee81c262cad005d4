// The growable vector of the records: 32-bit integers (attribute and tuple
// offsets) and untyped pointers, with the set operations the relational
// code relies on (fixed growth, result orders).
//
// Its own rather than std::vector because the hot paths rely on what it
// does: storage grows in place through realloc (a million offsets are not
// copied on growth), by half plus one; a new vector's capacity is
// zero-filled; counts and offsets are ints; access through fetch/store and
// the other checked members ends the process naming the operation on
// misuse; blocks come from the extension's allocator, so a large one that
// cannot be had throws Kova_NoMemory, which commands report as NO_MEMORY.
// Three pointers, as the loops over key attributes read them (data()).
// Elements are plain values (trivially copyable), moved with memmove.
#ifndef KOVA_VECTOR_H
#define KOVA_VECTOR_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "kova_utils.h"

// Ends the process: "<op>: out of bounds access at <where>offset "<n>"".
[[noreturn]] void Kova_VectorPanicOffset(const char *op, const char *where, long offset);
// Ends the process: "<op>: <what>".
[[noreturn]] void Kova_VectorPanic(const char *op, const char *what);

template <typename T> class Kova_Vector
{
    static_assert(std::is_trivially_copyable<T>::value, "elements are moved with memmove");

public:
    typedef T *Iter;
    typedef const T *ConstIter;

    // A vector of `size` copies of `value`.
    static Kova_Vector *filled(int size, T value)
    {
        Kova_Vector *v = new Kova_Vector(size);
        v->finish_ = v->endStorage_;
        v->fill(value);
        return v;
    }
    // An empty vector with room for `capacity` elements (zero-filled).
    static Kova_Vector *withCapacity(int capacity) { return new Kova_Vector(capacity); }
    // A copy whose capacity is the size.
    Kova_Vector *dup() const
    {
        Kova_Vector *d = new Kova_Vector(size());
        if (!empty()) {
            memcpy(d->start_, start_, size_t(size()) * sizeof(T));
        }
        d->finish_ = d->start_ + size();
        return d;
    }
    // Empty and without storage, for a vector a record holds by value.
    Kova_Vector() : start_(nullptr), finish_(nullptr), endStorage_(nullptr) {}
    ~Kova_Vector() { Kova_Free(start_); }
    Kova_Vector(const Kova_Vector &) = delete;
    Kova_Vector &operator=(const Kova_Vector &) = delete;

    // The vector itself comes from the extension's allocator too.
    static void *operator new(size_t bytes) { return Kova_Alloc(bytes); }
    static void operator delete(void *p) { Kova_Free(p); }

    int size() const { return int(finish_ - start_); }
    int capacity() const { return int(endStorage_ - start_); }
    bool empty() const { return finish_ == start_; }
    T *begin() { return start_; }
    T *end() { return finish_; }
    const T *begin() const { return start_; }
    const T *end() const { return finish_; }
    T *data() { return start_; }
    const T *data() const { return start_; }
    // Unchecked, for loops that stay within size().
    T &operator[](int i) { return start_[i]; }
    const T &operator[](int i) const { return start_[i]; }

    // Checked element access.
    T fetch(int offset) const
    {
        if (offset < 0 || offset >= size()) {
            Kova_VectorPanicOffset("Kova_Vector::fetch", "", offset);
        }
        return start_[offset];
    }
    void store(int offset, T value)
    {
        if (offset < 0 || offset >= size()) {
            Kova_VectorPanicOffset("Kova_Vector::store", "", offset);
        }
        start_[offset] = value;
    }
    T front() const
    {
        requireNonEmpty("Kova_Vector::front");
        return *start_;
    }
    T back() const
    {
        requireNonEmpty("Kova_Vector::back");
        return finish_[-1];
    }
    void exchange(int offset1, int offset2)
    {
        T a = fetch(offset1);
        T b = fetch(offset2);
        start_[offset1] = b;
        start_[offset2] = a;
    }

    void reserve(int count)
    {
        if (capacity() < count) {
            int n = size();
            start_ = static_cast<T *>(Kova_ReallocLarge(start_, size_t(count) * sizeof(T)));
            finish_ = start_ + n;
            endStorage_ = start_ + count;
        }
    }
    void pushBack(T value)
    {
        if (finish_ >= endStorage_) {
            int c = capacity();
            reserve(c + c / 2 + 1);
        }
        *finish_++ = value;
    }
    void popBack()
    {
        requireNonEmpty("Kova_Vector::popBack");
        --finish_;
    }
    // Empties the vector, keeping its storage.
    void clear() { finish_ = start_; }
    void fill(T value)
    {
        for (T *p = start_; p != finish_; ++p) {
            *p = value;
        }
    }
    // first, first + 1, ... over the whole size.
    void fillConsecutive(T first)
    {
        for (T *p = start_; p != finish_; ++p) {
            *p = first++;
        }
    }

    // Inserts `count` copies of `value` before `pos`; where they start.
    T *insert(T *pos, int count, T value)
    {
        if (pos > finish_ || pos < start_) {
            Kova_VectorPanicOffset("Kova_Vector::insert", "", pos - start_);
        }
        int offset = int(pos - start_);
        if (count <= 0) {
            return start_ + offset;
        }
        int n = size();
        if (capacity() < n + count) {
            reserve(n + count);
        }
        T *at = start_ + offset;
        memmove(at + count, at, size_t(finish_ - at) * sizeof(T));
        for (int i = 0; i < count; ++i) {
            at[i] = value;
        }
        finish_ += count;
        return at;
    }
    T *erase(T *first, T *last)
    {
        if (first > finish_ || first < start_) {
            Kova_VectorPanicOffset("Kova_Vector::erase", "", first - start_);
        }
        if (last > finish_ || last < start_) {
            Kova_VectorPanicOffset("Kova_Vector::erase", "", last - start_);
        }
        if (last > first) {
            memmove(first, last, size_t(finish_ - last) * sizeof(T));
            finish_ -= last - first;
        }
        return first;
    }
    // Inserts this vector's [first, last) into dst before pos; where the
    // copy starts. dst may be this vector.
    T *copyTo(T *first, T *last, Kova_Vector *dst, T *pos)
    {
        if (first > finish_ || first < start_) {
            Kova_VectorPanicOffset("Kova_Vector::copyTo", "source ", first - start_);
        }
        if (last > finish_ || last < start_) {
            Kova_VectorPanicOffset("Kova_Vector::copyTo", "source ", last - start_);
        }
        if (pos > dst->finish_ || pos < dst->start_) {
            Kova_VectorPanicOffset("Kova_Vector::copyTo", "dest ", pos - dst->start_);
        }
        int count = last > first ? int(last - first) : 0;
        if (count == 0) {
            return pos;
        }
        if (dst != this) {
            T *at = dst->insert(pos, count, T());
            memmove(at, first, size_t(count) * sizeof(T));
            return at;
        }
        // The insert may move the source range: copy it aside first.
        int from = int(first - start_);
        Kova_Vector *saved = withCapacity(count);
        saved->finish_ = saved->start_ + count;
        memmove(saved->start_, start_ + from, size_t(count) * sizeof(T));
        T *at = insert(pos, count, T());
        memmove(at, saved->start_, size_t(count) * sizeof(T));
        delete saved;
        return at;
    }

    T *find(T value)
    {
        T *p = start_;
        while (p != finish_ && *p != value) {
            ++p;
        }
        return p;
    }
    bool contains(T value) const
    {
        for (const T *p = start_; p != finish_; ++p) {
            if (*p == value) {
                return true;
            }
        }
        return false;
    }
    // The offset of the first element equal to value, or -1.
    int indexOf(T value) const
    {
        for (const T *p = start_; p != finish_; ++p) {
            if (*p == value) {
                return int(p - start_);
            }
        }
        return -1;
    }
    int offsetOf(const T *iter) const
    {
        if (iter < start_ || iter >= finish_) {
            Kova_VectorPanic("Kova_Vector::offsetOf", "out of bounds access");
        }
        return int(iter - start_);
    }
    // Appends value unless present: 1 when appended, else 0.
    int setAdd(T value)
    {
        if (contains(value)) {
            return 0;
        }
        pushBack(value);
        return 1;
    }
    bool equals(const Kova_Vector *other) const
    {
        int n = size();
        return n == other->size() &&
               (n == 0 || memcmp(start_, other->start_, size_t(n) * sizeof(T)) == 0);
    }
    bool subsetOf(const Kova_Vector *other) const
    {
        for (const T *p = start_; p != finish_; ++p) {
            if (!other->contains(*p)) {
                return false;
            }
        }
        return true;
    }
    bool containsAny(const Kova_Vector *other) const
    {
        for (const T *p = other->start_; p != other->finish_; ++p) {
            if (contains(*p)) {
                return true;
            }
        }
        return false;
    }
    // The elements also in other (intersect) or not in it (minus), in this
    // vector's order, repeats kept.
    Kova_Vector *intersect(const Kova_Vector *other) const { return filter(other, true); }
    Kova_Vector *minus(const Kova_Vector *other) const { return filter(other, false); }
    // Ascending (qsort: equal elements in no set order).
    void sort()
    {
        if (size() > 1) {
            qsort(start_, size_t(size()), sizeof(T), compare);
        }
    }
    // The integers of [0, n) not in this vector, ascending; sorts this vector.
    Kova_Vector *setComplement(int n)
    {
        int want = n - size();
        Kova_Vector *result = withCapacity(want > 0 ? want : 0);
        sort();
        const T *next = start_;
        for (int i = 0; i < n; ++i) {
            while (next != finish_ && *next < i) {
                ++next;
            }
            if (next != finish_ && *next == i) {
                ++next;
            } else {
                result->pushBack(i);
            }
        }
        return result;
    }
    // 1 at each offset this vector holds, 0 elsewhere, over [0, size).
    Kova_Vector *booleanMap(int size) const
    {
        Kova_Vector *map = filled(size, 0);
        for (const T *p = start_; p != finish_; ++p) {
            map->store(*p, 1);
        }
        return map;
    }
    // One line per element from iter on: "<offset>: <value>", in a static
    // buffer that the next call overwrites, cut at its end.
    const char *print(const T *iter) const;

private:
    explicit Kova_Vector(int capacity)
    {
        size_t count = size_t(capacity > 0 ? capacity : 0);
        start_ = static_cast<T *>(Kova_AllocLarge(count * sizeof(T)));
        if (count) {
            memset(static_cast<void *>(start_), 0, count * sizeof(T));
        }
        finish_ = start_;
        endStorage_ = start_ + count;
    }
    void requireNonEmpty(const char *op) const
    {
        if (empty()) {
            Kova_VectorPanic(op, "access to empty vector");
        }
    }
    Kova_Vector *filter(const Kova_Vector *other, bool keep) const
    {
        Kova_Vector *result = withCapacity(1);
        for (const T *p = start_; p != finish_; ++p) {
            if (other->contains(*p) == keep) {
                result->pushBack(*p);
            }
        }
        return result;
    }
    static int compare(const void *a, const void *b)
    {
        T x = *static_cast<const T *>(a), y = *static_cast<const T *>(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    }

    T *start_;
    T *finish_;
    T *endStorage_;
};

typedef int32_t Kova_IntVectorValueType;
typedef Kova_Vector<Kova_IntVectorValueType> Kova_IntVector;
typedef Kova_IntVector::Iter Kova_IntVectorIter;
typedef Kova_IntVector::ConstIter Kova_IntVectorConstIter;

// A pointer vector never owns what its elements point to.
typedef void *Kova_PtrVectorValueType;
typedef Kova_Vector<Kova_PtrVectorValueType> Kova_PtrVector;
typedef Kova_PtrVector::Iter Kova_PtrVectorIter;

template <> const char *Kova_IntVector::print(const int32_t *iter) const;
template <> const char *Kova_PtrVector::print(void *const *iter) const;

#endif
