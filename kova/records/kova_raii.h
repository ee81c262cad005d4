// Owners for the extension's records and for Tcl references, so that every
// early return frees what a function built.
#ifndef KOVA_RAII_H
#define KOVA_RAII_H

#include <memory>
#include <tcl.h>
#include "kova_relation.h"
#include "kova_joinmap.h"

struct Kova_AttributeDeleter {
    void operator()(Kova_Attribute *a) const { Kova_AttributeDelete(a); }
};
struct Kova_RelationDeleter {
    void operator()(Kova_Relation *r) const { Kova_RelationDelete(r); }
};
struct Kova_JoinMapDeleter {
    void operator()(Kova_JoinMap *m) const { Kova_JoinMapDelete(m); }
};
struct Kova_CkfreeDeleter {
    void operator()(char *p) const { ckfree(p); }
};

typedef std::unique_ptr<Kova_IntVector> Kova_IntVectorPtr;
typedef std::unique_ptr<Kova_PtrVector> Kova_PtrVectorPtr;
typedef std::unique_ptr<Kova_Attribute, Kova_AttributeDeleter> Kova_AttributePtr;
typedef std::unique_ptr<Kova_Relation, Kova_RelationDeleter> Kova_RelationPtr;
typedef std::unique_ptr<Kova_JoinMap, Kova_JoinMapDeleter> Kova_JoinMapPtr;
typedef std::unique_ptr<char, Kova_CkfreeDeleter> Kova_CharPtr;

// Holds one reference on a counted record (heading or tuple), taken at
// construction; a record created with count 0 and never stored elsewhere
// is freed when its holder goes.
template <typename T, void (*Ref)(T *), void (*Unref)(T *)> class Kova_CountedRef
{
public:
    Kova_CountedRef() : p_(nullptr) {}
    explicit Kova_CountedRef(T *p) : p_(p)
    {
        if (p_) Ref(p_);
    }
    Kova_CountedRef(const Kova_CountedRef &o) : p_(o.p_)
    {
        if (p_) Ref(p_);
    }
    Kova_CountedRef &operator=(const Kova_CountedRef &o)
    {
        reset(o.p_);
        return *this;
    }
    ~Kova_CountedRef()
    {
        if (p_) Unref(p_);
    }
    void reset(T *p = nullptr)
    {
        if (p) Ref(p);
        if (p_) Unref(p_);
        p_ = p;
    }
    T *get() const { return p_; }
    T *operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T *p_;
};
typedef Kova_CountedRef<Kova_TupleHeading, Kova_TupleHeadingReference, Kova_TupleHeadingUnreference>
    Kova_HeadingRef;
typedef Kova_CountedRef<Kova_Tuple, Kova_TupleReference, Kova_TupleUnreference> Kova_TupleRef;

// One reference on a Tcl value.
class Kova_ObjRef
{
public:
    Kova_ObjRef() : p_(nullptr) {}
    explicit Kova_ObjRef(Tcl_Obj *p) : p_(p)
    {
        if (p_) Tcl_IncrRefCount(p_);
    }
    Kova_ObjRef(const Kova_ObjRef &o) : p_(o.p_)
    {
        if (p_) Tcl_IncrRefCount(p_);
    }
    Kova_ObjRef &operator=(const Kova_ObjRef &o)
    {
        reset(o.p_);
        return *this;
    }
    ~Kova_ObjRef()
    {
        if (p_) Tcl_DecrRefCount(p_);
    }
    void reset(Tcl_Obj *p = nullptr)
    {
        if (p) Tcl_IncrRefCount(p);
        if (p_) Tcl_DecrRefCount(p_);
        p_ = p;
    }
    Tcl_Obj *get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    Tcl_Obj *p_;
};

#endif
