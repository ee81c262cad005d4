// Byte strings between Tcl values and gdbm datums.
#ifndef OXBOW_DATUM_H
#define OXBOW_DATUM_H

#include "oxbow.h"

#include <cstdlib>
#include <utility>

// The bytes of a Tcl value as a gdbm key or value. With the trailing-NUL
// rule the terminating NUL that Tcl keeps after every string goes along.
inline datum Gdbm_Datum(const Gdbm_Handle *h, Tcl_Obj *obj)
{
    int length = 0;
    char *bytes = Tcl_GetStringFromObj(obj, &length);
    return datum{bytes, length + (h->trailingNull ? 1 : 0)};
}

// A datum that gdbm allocated for us; freed when it goes out of scope.
class Gdbm_OwnedDatum
{
public:
    explicit Gdbm_OwnedDatum(datum d) : d_(d) {}
    Gdbm_OwnedDatum(Gdbm_OwnedDatum &&other) noexcept : d_(other.release()) {}
    Gdbm_OwnedDatum &operator=(Gdbm_OwnedDatum &&other) noexcept
    {
        std::swap(d_, other.d_);
        return *this;
    }
    Gdbm_OwnedDatum(const Gdbm_OwnedDatum &) = delete;
    Gdbm_OwnedDatum &operator=(const Gdbm_OwnedDatum &) = delete;
    ~Gdbm_OwnedDatum() { std::free(d_.dptr); }

    explicit operator bool() const { return d_.dptr != nullptr; }
    const datum &get() const { return d_; }

    // The bytes as a Tcl string: one trailing NUL is the C terminator, not
    // part of the text; anything else, embedded NULs included, is kept.
    Tcl_Obj *toObj() const { return Tcl_NewStringObj(d_.dptr, textLength()); }

    // The length of that text.
    int textLength() const
    {
        int length = d_.dsize;
        if (length > 0 && d_.dptr[length - 1] == '\0') {
            --length;
        }
        return length;
    }

private:
    datum release()
    {
        datum d = d_;
        d_ = datum{nullptr, 0};
        return d;
    }
    datum d_;
};

// Walks every key of a handle's database in gdbm's order.
// `visit(const Gdbm_OwnedDatum&)` sees each key; should it run a script that
// closes the handle, the walk stops there. Returns 0 at the normal end, else
// the gdbm error that cut the walk short.
template <class Visit> int Gdbm_WalkKeys(const Gdbm_Handle *h, Visit &&visit)
{
    gdbm_errno = GDBM_NO_ERROR;
    Gdbm_OwnedDatum key(gdbm_firstkey(h->dbf));
    while (key) {
        visit(key);
        if (h->dbf == nullptr) {
            return 0;
        }
        key = Gdbm_OwnedDatum(gdbm_nextkey(h->dbf, key.get()));
    }
    int code = gdbm_errno;
    return code == GDBM_ITEM_NOT_FOUND ? 0 : code;
}

#endif // OXBOW_DATUM_H
