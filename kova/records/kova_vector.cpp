// The cold parts of the records' vector: its panics on misuse and printing.
#include "kova_vector.h"

#include <cstdio>

void Kova_VectorPanicOffset(const char *op, const char *where, long offset)
{
    Tcl_Panic("%s: out of bounds access at %soffset \"%ld\"", op, where, offset);
    abort(); // not reached: the stubs do not all say Tcl_Panic does not return
}

void Kova_VectorPanic(const char *op, const char *what)
{
    Tcl_Panic("%s: %s", op, what);
    abort(); // not reached: the stubs do not all say Tcl_Panic does not return
}

namespace
{

// One line per element: "<offset>: <value>", newline-separated, cut at the
// end of the buffer.
template <typename T, typename Fmt>
const char *printFrom(const T *begin, const T *iter, const T *end, char *buf, size_t bufSize,
                      Fmt fmt)
{
    size_t used = 0;
    buf[0] = '\0';
    for (const T *p = iter; p < end && used + 1 < bufSize; ++p) {
        int n = fmt(buf + used, bufSize - used, int(p - begin), *p);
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

char intPrintBuffer[512];
char ptrPrintBuffer[512];

} // namespace

template <> const char *Kova_IntVector::print(const int32_t *iter) const
{
    return printFrom(begin(), iter, end(), intPrintBuffer, sizeof(intPrintBuffer),
                     [](char *buf, size_t room, int offset, int value) {
                         return snprintf(buf, room, "%d: %d\n", offset, value);
                     });
}

template <> const char *Kova_PtrVector::print(void *const *iter) const
{
    return printFrom(begin(), iter, end(), ptrPrintBuffer, sizeof(ptrPrintBuffer),
                     [](char *buf, size_t room, int offset, void *value) {
                         return snprintf(buf, room, "%d: %lX\n", offset,
                                         (unsigned long)(uintptr_t)value);
                     });
}
