// Tuples: a heading plus one Tcl value per attribute, reference counted and
// changed in place only while they have a single holder; and the three hash
// key types through which relations find tuples by value.
#ifndef KOVA_TUPLE_H
#define KOVA_TUPLE_H

#include <tcl.h>
#include "kova_tupleheading.h"
#include "kova_utils.h"

typedef Tcl_Obj **Kova_TupleIter;

// One allocation: the record followed by the value slots (heading capacity).
struct Kova_Tuple {
    int refCount;
    Kova_TupleHeading *heading;
    Tcl_Obj **values;
    // Kova_TupleHash kept while the tuple is shared (two holders or more, as
    // in every relation): a shared tuple is never changed, and the cache is
    // dropped when the holders fall below two.
    unsigned hashCache;
    int hashCached;
};

// Key of the two attribute-subset hash types: a tuple and the offsets, in its
// own heading, of the attributes that form the key.
struct Kova_TupleAttrHashKey {
    Kova_Tuple *tuple;
    Kova_IntVector *attrs;
};

// Use with Tcl_InitCustomHashTable(table, TCL_CUSTOM_PTR_KEYS, &type).
// tupleHashType: the key is a Kova_Tuple *; the entry value is free for use.
// tupleAttrHashType: the key is a Kova_TupleAttrHashKey * (copied into the
//   entry; the offsets vector must outlive the table); Tcl_GetHashKey gives
//   back a Kova_TupleAttrHashKey *.
// tupleAttrHashMultiType: as tupleAttrHashType; the entry value is a
//   Kova_IntVector * owned by the entry, for collecting tuple offsets.
extern Tcl_HashKeyType tupleHashType;
extern Tcl_HashKeyType tupleAttrHashType;
extern Tcl_HashKeyType tupleAttrHashMultiType;

// Gives a tuple being built, before anyone else holds it, the hash its
// values are known to have (a sum of parts already hashed), so storing it
// hashes nothing.
void Kova_TupleSetKnownHash(Kova_Tuple *t, unsigned int hash);

// Lifetime and copying.
Kova_Tuple *Kova_TupleNew(Kova_TupleHeading *heading);
void Kova_TupleDelete(Kova_Tuple *t);
void Kova_TupleReference(Kova_Tuple *t);
void Kova_TupleUnreference(Kova_Tuple *t);
int Kova_TupleDegree(const Kova_Tuple *t);
Kova_TupleIter Kova_TupleBegin(const Kova_Tuple *t);
Kova_TupleIter Kova_TupleEnd(const Kova_Tuple *t);
Kova_Tuple *Kova_TupleDup(const Kova_Tuple *t);
Kova_Tuple *Kova_TupleDupShallow(const Kova_Tuple *t);
Kova_Tuple *Kova_TupleDupOrdered(const Kova_Tuple *t, Kova_TupleHeading *heading,
                                 const Kova_IntVector *orderMap);
Kova_Tuple *Kova_TupleSubset(const Kova_Tuple *t, Kova_TupleHeading *heading,
                             const Kova_IntVector *offsets);
Kova_Tuple *Kova_TupleExtend(const Kova_Tuple *t, Kova_TupleHeading *heading);
// Hints for a walk over tuples spread over the heap: the records of t's
// first values; once those have arrived, their texts.
inline void Kova_TuplePrefetchValues(const Kova_Tuple *t)
{
    int degree = int(t->heading->finish - t->heading->start);
    for (int k = 0; k < degree && k < 4; ++k) {
        Kova_Prefetch(t->values[k]);
    }
}
inline void Kova_TuplePrefetchTexts(const Kova_Tuple *t)
{
    int degree = int(t->heading->finish - t->heading->start);
    for (int k = 0; k < degree && k < 4; ++k) {
        if (t->values[k]->bytes != nullptr) {
            Kova_Prefetch(t->values[k]->bytes);
        }
    }
}
int Kova_TupleCopyValues(Kova_TupleIter first, Kova_TupleIter last, Kova_TupleIter dst);
int Kova_TupleCopy(const Kova_Tuple *src, Kova_TupleHeadingIter first, Kova_TupleHeadingIter last,
                   Kova_Tuple *dst);

// Values.
Tcl_Obj *Kova_TupleGetAttrValue(const Kova_Tuple *t, const char *name);
int Kova_TupleUpdateAttrValue(Kova_Tuple *t, const char *name, Tcl_Obj *value,
                              Kova_ErrorInfo *errInfo);
int Kova_TupleEqualValues(const Kova_Tuple *t1, const Kova_Tuple *t2);
int Kova_TupleEqual(const Kova_Tuple *t1, const Kova_Tuple *t2);
unsigned int Kova_TupleHash(const Kova_Tuple *t);
unsigned int Kova_TupleHashAttr(const Kova_Tuple *t, const Kova_IntVector *attrs);
int Kova_TupleAttrEqual(const Kova_Tuple *t1, const Kova_IntVector *attrs1, const Kova_Tuple *t2,
                        const Kova_IntVector *attrs2);
int Kova_HeadingMatch(const Kova_TupleHeading *h1, const Kova_TupleHeading *h2,
                      Kova_ErrorInfo *errInfo);

// Text. A tuple's value text is "{name value ...}"; its full text is
// "{heading} {name value ...}". `typeFlags` is the aggregate of the
// tuple's heading (Kova_TupleHeadingScan); `valueFlags` an aggregate with one
// record per attribute.
int Kova_TupleScanValue(const Kova_Tuple *t, Kova_AttributeValueScanFlags *valueFlags);
int Kova_TupleConvertValue(const Kova_Tuple *t, char *dst,
                           const Kova_AttributeValueScanFlags *valueFlags);
int Kova_TupleScan(const Kova_Tuple *t, Kova_AttributeTypeScanFlags *typeFlags,
                   Kova_AttributeValueScanFlags *valueFlags);
int Kova_TupleConvert(const Kova_Tuple *t, char *dst, const Kova_AttributeTypeScanFlags *typeFlags,
                      const Kova_AttributeValueScanFlags *valueFlags);
char *Kova_TupleStringOf(const Kova_Tuple *t);      // ckfree the result
char *Kova_TupleValueStringOf(const Kova_Tuple *t); // ckfree the result
// The pairs "name value ..." without braces, one flag record per attribute.
int Kova_TupleScanPairs(const Kova_Tuple *t, Kova_AttributeValueScanFlags *flags);
int Kova_TupleConvertPairs(const Kova_Tuple *t, char *dst,
                           const Kova_AttributeValueScanFlags *flags);

// The tuple a tuple value holds, converting the value first (through the
// Tuple row of the type table); null, with the message in `interp` when
// given, if the value does not convert.
inline Kova_Tuple *Kova_TupleOfValue(Tcl_Interp *interp, Tcl_Obj *value)
{
    return static_cast<Kova_Tuple *>(Kova_AttributeCompound(Tuple_Type)->recordOf(interp, value));
}

#endif
