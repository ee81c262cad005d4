// Tuple headings: an ordered set of attributes with lookup by name,
// reference counted and shared by tuples, relations and compound attributes.
#ifndef KOVA_TUPLEHEADING_H
#define KOVA_TUPLEHEADING_H

#include <tcl.h>
#include "kova_attribute.h"
#include "kova_vector.h"

struct Kova_JoinMap;

// Deepest nesting of Tuple- and Relation-valued types a heading may have.
// Deeper headings are refused with HEADING_ERR, so no value can exhaust the
// stack of the recursive parsing, comparison and text generation.
#define KOVA_MAX_NESTING 100

typedef Kova_Attribute **Kova_TupleHeadingIter;

// One allocation: the record followed by the attribute slots.
struct Kova_TupleHeading {
    int refCount;
    Kova_Attribute **start;
    Kova_Attribute **finish;
    Kova_Attribute **endStorage;
    Tcl_HashTable nameMap; // name -> offset (the entry value)
    int nestDepth;         // most nested levels below any attribute
};

// Storage.
Kova_TupleHeading *Kova_TupleHeadingNew(int capacity);
void Kova_TupleHeadingDelete(Kova_TupleHeading *h);
void Kova_TupleHeadingReference(Kova_TupleHeading *h);
void Kova_TupleHeadingUnreference(Kova_TupleHeading *h);
int Kova_TupleHeadingSize(const Kova_TupleHeading *h);
int Kova_TupleHeadingCapacity(const Kova_TupleHeading *h);
int Kova_TupleHeadingEmpty(const Kova_TupleHeading *h);
Kova_TupleHeadingIter Kova_TupleHeadingBegin(const Kova_TupleHeading *h);
Kova_TupleHeadingIter Kova_TupleHeadingEnd(const Kova_TupleHeading *h);
Kova_Attribute *Kova_TupleHeadingFetch(const Kova_TupleHeading *h, int offset);
Kova_TupleHeadingIter Kova_TupleHeadingPushBack(Kova_TupleHeading *h, Kova_Attribute *attr);
Kova_TupleHeadingIter Kova_TupleHeadingStore(Kova_TupleHeading *h, Kova_TupleHeadingIter pos,
                                             Kova_Attribute *attr);
int Kova_TupleHeadingAppend(const Kova_TupleHeading *src, Kova_TupleHeadingIter first,
                            Kova_TupleHeadingIter last, Kova_TupleHeading *dst);
Kova_TupleHeadingIter Kova_TupleHeadingFind(const Kova_TupleHeading *h, const char *name);
int Kova_TupleHeadingIndexOf(const Kova_TupleHeading *h, const char *name);
int Kova_TupleHeadingEqual(const Kova_TupleHeading *h1, const Kova_TupleHeading *h2);
int Kova_TupleHeadingNestDepth(const Kova_TupleHeading *h);
// The nesting depth a heading of the attributes at `offsets` would have.
int Kova_TupleHeadingSubsetNestDepth(const Kova_TupleHeading *h, const Kova_IntVector *offsets);

// Derivation: new headings (count 0) holding copies of attributes.
Kova_TupleHeading *Kova_TupleHeadingDup(const Kova_TupleHeading *h);
Kova_TupleHeading *Kova_TupleHeadingExtend(const Kova_TupleHeading *h, int count);
Kova_TupleHeading *Kova_TupleHeadingSubset(const Kova_TupleHeading *h,
                                           const Kova_IntVector *offsets);
Kova_TupleHeading *Kova_TupleHeadingUnion(const Kova_TupleHeading *h1, const Kova_TupleHeading *h2);
Kova_TupleHeading *Kova_TupleHeadingIntersect(const Kova_TupleHeading *h1,
                                              const Kova_TupleHeading *h2);
Kova_TupleHeading *Kova_TupleHeadingJoin(const Kova_TupleHeading *h1, const Kova_TupleHeading *h2,
                                         Kova_JoinMap *map, Kova_IntVector **attrMap,
                                         Kova_ErrorInfo *errInfo);
Kova_TupleHeading *Kova_TupleHeadingCompose(const Kova_TupleHeading *h1,
                                            const Kova_TupleHeading *h2, Kova_JoinMap *map,
                                            Kova_IntVector **map1, Kova_IntVector **map2,
                                            Kova_ErrorInfo *errInfo);

// Mapping between headings.
Kova_IntVector *Kova_TupleHeadingNewOrderMap(const Kova_TupleHeading *h1,
                                             const Kova_TupleHeading *h2);
int Kova_TupleHeadingCommonAttributes(const Kova_TupleHeading *h1, const Kova_TupleHeading *h2,
                                      Kova_JoinMap *map);
void Kova_TupleHeadingMapIndices(const Kova_TupleHeading *h1, Kova_IntVector *offsets,
                                 const Kova_TupleHeading *h2);

// Text (the heading text has no enclosing braces). `flags` is an aggregate
// whose compound part receives one record per attribute.
int Kova_TupleHeadingScan(const Kova_TupleHeading *h, Kova_AttributeTypeScanFlags *flags);
int Kova_TupleHeadingConvert(const Kova_TupleHeading *h, char *dst,
                             const Kova_AttributeTypeScanFlags *flags);
char *Kova_TupleHeadingStringOf(const Kova_TupleHeading *h); // ckfree the result

#endif
