// Integer and pointer vectors. One template carries the shared algorithms;
// the exported functions name the operation in their panic messages.
#include "kova_vector.h"
#include "kova_utils.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <vector>

namespace
{

template <typename Vec, typename T> struct VectorOps {
    static int size(const Vec *v) { return int(v->finish - v->start); }
    static int capacity(const Vec *v) { return int(v->endStorage - v->start); }

    static Vec *newEmpty(int capacity)
    {
        Vec *v = static_cast<Vec *>(Kova_Alloc(sizeof(Vec)));
        size_t bytes = size_t(capacity > 0 ? capacity : 0) * sizeof(T);
        v->start = static_cast<T *>(Kova_AllocLarge(bytes));
        if (bytes) {
            memset(v->start, 0, bytes);
        }
        v->finish = v->start;
        v->endStorage = v->start + (capacity > 0 ? capacity : 0);
        return v;
    }

    static Vec *dup(const Vec *v)
    {
        int n = size(v);
        Vec *d = newEmpty(n);
        if (n) {
            memcpy(d->start, v->start, size_t(n) * sizeof(T));
        }
        d->finish = d->start + n;
        return d;
    }

    static void destroy(Vec *v)
    {
        if (v) {
            Kova_Free(v->start);
            Kova_Free(v);
        }
    }

    static void reserve(Vec *v, int count)
    {
        if (capacity(v) < count) {
            int n = size(v);
            v->start = static_cast<T *>(Kova_ReallocLarge(v->start, size_t(count) * sizeof(T)));
            v->finish = v->start + n;
            v->endStorage = v->start + count;
        }
    }

    static void pushBack(Vec *v, T value)
    {
        if (v->finish >= v->endStorage) {
            int c = capacity(v);
            reserve(v, c + c / 2 + 1);
        }
        *v->finish++ = value;
    }

    static T *insert(Vec *v, T *pos, int count, T value, const char *op)
    {
        if (pos > v->finish || pos < v->start) {
            Tcl_Panic("%s: out of bounds access at offset \"%d\"", op, int(pos - v->start));
        }
        int offset = int(pos - v->start);
        if (count <= 0) {
            return v->start + offset;
        }
        int n = size(v);
        if (capacity(v) < n + count) {
            reserve(v, n + count);
        }
        T *at = v->start + offset;
        memmove(at + count, at, size_t(v->finish - at) * sizeof(T));
        for (int i = 0; i < count; ++i) {
            at[i] = value;
        }
        v->finish += count;
        return at;
    }

    static T *erase(Vec *v, T *first, T *last, const char *op)
    {
        if (first > v->finish || first < v->start) {
            Tcl_Panic("%s: out of bounds access at offset \"%d\"", op, int(first - v->start));
        }
        if (last > v->finish || last < v->start) {
            Tcl_Panic("%s: out of bounds access at offset \"%d\"", op, int(last - v->start));
        }
        if (last > first) {
            memmove(first, last, size_t(v->finish - last) * sizeof(T));
            v->finish -= last - first;
        }
        return first;
    }

    static T *copy(Vec *src, T *first, T *last, Vec *dst, T *pos, const char *op)
    {
        if (first > src->finish || first < src->start) {
            Tcl_Panic("%s: out of bounds access at source offset \"%d\"", op,
                      int(first - src->start));
        }
        if (last > src->finish || last < src->start) {
            Tcl_Panic("%s: out of bounds access at source offset \"%d\"", op,
                      int(last - src->start));
        }
        if (pos > dst->finish || pos < dst->start) {
            Tcl_Panic("%s: out of bounds access at dest offset \"%d\"", op, int(pos - dst->start));
        }
        int count = last > first ? int(last - first) : 0;
        if (src == dst) {
            // The insert may move the source range: copy it aside first.
            std::vector<T> saved(first, first + count);
            T *at = insert(dst, pos, count, T(), op);
            std::copy(saved.begin(), saved.end(), at);
            return at;
        }
        T *at = insert(dst, pos, count, T(), op);
        std::copy(first, first + count, at);
        return at;
    }

    static T fetch(const Vec *v, int offset, const char *op)
    {
        if (offset < 0 || offset >= size(v)) {
            Tcl_Panic("%s: out of bounds access at offset \"%d\"", op, offset);
        }
        return v->start[offset];
    }

    static void store(Vec *v, int offset, T value, const char *op)
    {
        if (offset < 0 || offset >= size(v)) {
            Tcl_Panic("%s: out of bounds access at offset \"%d\"", op, offset);
        }
        v->start[offset] = value;
    }

    static void requireNonEmpty(const Vec *v, const char *op)
    {
        if (v->finish == v->start) {
            Tcl_Panic("%s: access to empty vector", op);
        }
    }

    static T *find(Vec *v, T value)
    {
        T *p = v->start;
        while (p != v->finish && *p != value) {
            ++p;
        }
        return p;
    }

    static bool contains(const Vec *v, T value)
    {
        for (const T *p = v->start; p != v->finish; ++p) {
            if (*p == value) {
                return true;
            }
        }
        return false;
    }

    static int setAdd(Vec *v, T value)
    {
        if (contains(v, value)) {
            return 0;
        }
        pushBack(v, value);
        return 1;
    }

    static int equal(const Vec *v1, const Vec *v2)
    {
        int n = size(v1);
        if (n != size(v2)) {
            return 0;
        }
        return n == 0 || memcmp(v1->start, v2->start, size_t(n) * sizeof(T)) == 0;
    }

    static int subsetOf(const Vec *v1, const Vec *v2)
    {
        for (const T *p = v1->start; p != v1->finish; ++p) {
            if (!contains(v2, *p)) {
                return 0;
            }
        }
        return 1;
    }

    static int compare(const void *a, const void *b)
    {
        T x = *static_cast<const T *>(a), y = *static_cast<const T *>(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    }

    static void sort(Vec *v)
    {
        if (size(v) > 1) {
            qsort(v->start, size_t(size(v)), sizeof(T), compare);
        }
    }

    // One line per element: "<offset>: <value>", newline-separated, cut at
    // the end of the buffer.
    template <typename Fmt>
    static const char *print(Vec *v, T *iter, char *buf, size_t bufSize, Fmt fmt)
    {
        size_t used = 0;
        buf[0] = '\0';
        for (T *p = iter; p < v->finish && used + 1 < bufSize; ++p) {
            int n = fmt(buf + used, bufSize - used, int(p - v->start), *p);
            if (n < 0) {
                break;
            }
            used += size_t(n);
            if (used >= bufSize) {
                used = bufSize - 1;
            }
        }
        if (used > 0 && buf[used - 1] == '\n') {
            buf[used - 1] = '\0';
        }
        return buf;
    }
};

typedef VectorOps<Kova_IntVector, Kova_IntVectorValueType> IntOps;
typedef VectorOps<Kova_PtrVector, Kova_PtrVectorValueType> PtrOps;

char intPrintBuffer[512];
char ptrPrintBuffer[512];

} // namespace

// Integer vectors.

Kova_IntVector *Kova_IntVectorNew(int size, int value)
{
    Kova_IntVector *v = IntOps::newEmpty(size);
    v->finish = v->endStorage;
    Kova_IntVectorFill(v, value);
    return v;
}

Kova_IntVector *Kova_IntVectorNewEmpty(int capacity)
{
    return IntOps::newEmpty(capacity);
}
Kova_IntVector *Kova_IntVectorDup(const Kova_IntVector *v)
{
    return IntOps::dup(v);
}
void Kova_IntVectorDelete(Kova_IntVector *v)
{
    IntOps::destroy(v);
}
int Kova_IntVectorSize(const Kova_IntVector *v)
{
    return IntOps::size(v);
}
int Kova_IntVectorCapacity(const Kova_IntVector *v)
{
    return IntOps::capacity(v);
}
Kova_IntVectorIter Kova_IntVectorBegin(Kova_IntVector *v)
{
    return v->start;
}
Kova_IntVectorIter Kova_IntVectorEnd(Kova_IntVector *v)
{
    return v->finish;
}
void Kova_IntVectorReserve(Kova_IntVector *v, int count)
{
    IntOps::reserve(v, count);
}

void Kova_IntVectorFill(Kova_IntVector *v, int value)
{
    for (Kova_IntVectorIter p = v->start; p != v->finish; ++p) {
        *p = value;
    }
}

void Kova_IntVectorFillConsecutive(Kova_IntVector *v, int first)
{
    for (Kova_IntVectorIter p = v->start; p != v->finish; ++p) {
        *p = first++;
    }
}

int Kova_IntVectorFetch(const Kova_IntVector *v, int offset)
{
    return IntOps::fetch(v, offset, "Kova_IntVectorFetch");
}

void Kova_IntVectorStore(Kova_IntVector *v, int offset, int value)
{
    IntOps::store(v, offset, value, "Kova_IntVectorStore");
}

int Kova_IntVectorFront(const Kova_IntVector *v)
{
    IntOps::requireNonEmpty(v, "Kova_IntVectorFront");
    return *v->start;
}

int Kova_IntVectorBack(const Kova_IntVector *v)
{
    IntOps::requireNonEmpty(v, "Kova_IntVectorBack");
    return v->finish[-1];
}

void Kova_IntVectorPushBack(Kova_IntVector *v, int value)
{
    IntOps::pushBack(v, value);
}

void Kova_IntVectorPopBack(Kova_IntVector *v)
{
    IntOps::requireNonEmpty(v, "Kova_IntVectorPopBack");
    --v->finish;
}

Kova_IntVectorIter Kova_IntVectorInsert(Kova_IntVector *v, Kova_IntVectorIter pos, int count,
                                        int value)
{
    return IntOps::insert(v, pos, count, value, "Kova_IntVectorInsert");
}

Kova_IntVectorIter Kova_IntVectorErase(Kova_IntVector *v, Kova_IntVectorIter first,
                                       Kova_IntVectorIter last)
{
    return IntOps::erase(v, first, last, "Kova_IntVectorErase");
}

void Kova_IntVectorExchange(Kova_IntVector *v, int offset1, int offset2)
{
    int a = IntOps::fetch(v, offset1, "Kova_IntVectorFetch");
    int b = IntOps::fetch(v, offset2, "Kova_IntVectorFetch");
    v->start[offset1] = b;
    v->start[offset2] = a;
}

int Kova_IntVectorSetAdd(Kova_IntVector *v, int value)
{
    return IntOps::setAdd(v, value);
}

Kova_IntVector *Kova_IntVectorBooleanMap(const Kova_IntVector *v, int size)
{
    Kova_IntVector *map = Kova_IntVectorNew(size, 0);
    for (const int *p = v->start; p != v->finish; ++p) {
        IntOps::store(map, *p, 1, "Kova_IntVectorStore");
    }
    return map;
}

void Kova_IntVectorSort(Kova_IntVector *v)
{
    IntOps::sort(v);
}

Kova_IntVector *Kova_IntVectorSetComplement(Kova_IntVector *v, int n)
{
    int want = n - IntOps::size(v);
    Kova_IntVector *result = Kova_IntVectorNewEmpty(want > 0 ? want : 0);
    IntOps::sort(v);
    const int *next = v->start;
    for (int i = 0; i < n; ++i) {
        while (next != v->finish && *next < i) {
            ++next;
        }
        if (next != v->finish && *next == i) {
            ++next;
        } else {
            IntOps::pushBack(result, i);
        }
    }
    return result;
}

Kova_IntVectorIter Kova_IntVectorFind(Kova_IntVector *v, int value)
{
    return IntOps::find(v, value);
}

int Kova_IntVectorIndexOf(const Kova_IntVector *v, int value)
{
    for (const int *p = v->start; p != v->finish; ++p) {
        if (*p == value) {
            return int(p - v->start);
        }
    }
    return -1;
}

int Kova_IntVectorOffsetOf(const Kova_IntVector *v, Kova_IntVectorConstIter iter)
{
    if (iter < v->start || iter >= v->finish) {
        Tcl_Panic("Kova_IntVectorOffsetOf: out of bounds access");
    }
    return int(iter - v->start);
}

Kova_IntVector *Kova_IntVectorIntersect(const Kova_IntVector *v1, const Kova_IntVector *v2)
{
    Kova_IntVector *result = Kova_IntVectorNewEmpty(1);
    for (const int *p = v1->start; p != v1->finish; ++p) {
        if (IntOps::contains(v2, *p)) {
            IntOps::pushBack(result, *p);
        }
    }
    return result;
}

Kova_IntVector *Kova_IntVectorMinus(const Kova_IntVector *v1, const Kova_IntVector *v2)
{
    Kova_IntVector *result = Kova_IntVectorNewEmpty(1);
    for (const int *p = v1->start; p != v1->finish; ++p) {
        if (!IntOps::contains(v2, *p)) {
            IntOps::pushBack(result, *p);
        }
    }
    return result;
}

int Kova_IntVectorEqual(const Kova_IntVector *v1, const Kova_IntVector *v2)
{
    return IntOps::equal(v1, v2);
}
int Kova_IntVectorSubsetOf(const Kova_IntVector *v1, const Kova_IntVector *v2)
{
    return IntOps::subsetOf(v1, v2);
}

int Kova_IntVectorContainsAny(const Kova_IntVector *v1, const Kova_IntVector *v2)
{
    for (const int *p = v2->start; p != v2->finish; ++p) {
        if (IntOps::contains(v1, *p)) {
            return 1;
        }
    }
    return 0;
}

Kova_IntVectorIter Kova_IntVectorCopy(Kova_IntVector *src, Kova_IntVectorIter first,
                                      Kova_IntVectorIter last, Kova_IntVector *dst,
                                      Kova_IntVectorIter pos)
{
    return IntOps::copy(src, first, last, dst, pos, "Kova_IntVectorCopy");
}

const char *Kova_IntVectorPrint(Kova_IntVector *v, Kova_IntVectorIter iter)
{
    return IntOps::print(v, iter, intPrintBuffer, sizeof(intPrintBuffer),
                         [](char *buf, size_t room, int offset, int value) {
                             return snprintf(buf, room, "%d: %d\n", offset, value);
                         });
}

// Pointer vectors.

Kova_PtrVector *Kova_PtrVectorNew(int capacity)
{
    return PtrOps::newEmpty(capacity);
}
Kova_PtrVector *Kova_PtrVectorDup(const Kova_PtrVector *v)
{
    return PtrOps::dup(v);
}
void Kova_PtrVectorDelete(Kova_PtrVector *v)
{
    PtrOps::destroy(v);
}
int Kova_PtrVectorSize(const Kova_PtrVector *v)
{
    return PtrOps::size(v);
}
int Kova_PtrVectorCapacity(const Kova_PtrVector *v)
{
    return PtrOps::capacity(v);
}
Kova_PtrVectorIter Kova_PtrVectorBegin(Kova_PtrVector *v)
{
    return v->start;
}
Kova_PtrVectorIter Kova_PtrVectorEnd(Kova_PtrVector *v)
{
    return v->finish;
}
void Kova_PtrVectorReserve(Kova_PtrVector *v, int count)
{
    PtrOps::reserve(v, count);
}

void Kova_PtrVectorFill(Kova_PtrVector *v, void *value)
{
    for (Kova_PtrVectorIter p = v->start; p != v->finish; ++p) {
        *p = value;
    }
}

void *Kova_PtrVectorFetch(const Kova_PtrVector *v, int offset)
{
    return PtrOps::fetch(v, offset, "Kova_PtrVectorFetch");
}

void Kova_PtrVectorStore(Kova_PtrVector *v, int offset, void *value)
{
    PtrOps::store(v, offset, value, "Kova_PtrVectorStore");
}

void *Kova_PtrVectorFront(const Kova_PtrVector *v)
{
    PtrOps::requireNonEmpty(v, "Kova_PtrVectorFront");
    return *v->start;
}

void *Kova_PtrVectorBack(const Kova_PtrVector *v)
{
    PtrOps::requireNonEmpty(v, "Kova_PtrVectorBack");
    return v->finish[-1];
}

void Kova_PtrVectorPushBack(Kova_PtrVector *v, void *value)
{
    PtrOps::pushBack(v, value);
}

void Kova_PtrVectorPopBack(Kova_PtrVector *v)
{
    PtrOps::requireNonEmpty(v, "Kova_PtrVectorPopBack");
    --v->finish;
}

Kova_PtrVectorIter Kova_PtrVectorInsert(Kova_PtrVector *v, Kova_PtrVectorIter pos, int count,
                                        void *value)
{
    return PtrOps::insert(v, pos, count, value, "Kova_PtrVectorInsert");
}

Kova_PtrVectorIter Kova_PtrVectorErase(Kova_PtrVector *v, Kova_PtrVectorIter first,
                                       Kova_PtrVectorIter last)
{
    return PtrOps::erase(v, first, last, "Kova_PtrVectorErase");
}

int Kova_PtrVectorSetAdd(Kova_PtrVector *v, void *value)
{
    return PtrOps::setAdd(v, value);
}
void Kova_PtrVectorSort(Kova_PtrVector *v)
{
    PtrOps::sort(v);
}
Kova_PtrVectorIter Kova_PtrVectorFind(Kova_PtrVector *v, void *value)
{
    return PtrOps::find(v, value);
}
int Kova_PtrVectorEqual(const Kova_PtrVector *v1, const Kova_PtrVector *v2)
{
    return PtrOps::equal(v1, v2);
}
int Kova_PtrVectorSubsetOf(const Kova_PtrVector *v1, const Kova_PtrVector *v2)
{
    return PtrOps::subsetOf(v1, v2);
}

Kova_PtrVectorIter Kova_PtrVectorCopy(Kova_PtrVector *src, Kova_PtrVectorIter first,
                                      Kova_PtrVectorIter last, Kova_PtrVector *dst,
                                      Kova_PtrVectorIter pos)
{
    return PtrOps::copy(src, first, last, dst, pos, "Kova_PtrVectorCopy");
}

const char *Kova_PtrVectorPrint(Kova_PtrVector *v, Kova_PtrVectorIter iter)
{
    return PtrOps::print(v, iter, ptrPrintBuffer, sizeof(ptrPrintBuffer),
                         [](char *buf, size_t room, int offset, void *value) {
                             return snprintf(buf, room, "%d: %lX\n", offset,
                                             (unsigned long)(uintptr_t)value);
                         });
}
