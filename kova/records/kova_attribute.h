// Attributes: a name and a type, scalar (from the type table) or compound
// (a Tuple or Relation over a nested heading), with the per-type validity,
// equality, ordering and hashing of values.
#ifndef KOVA_ATTRIBUTE_H
#define KOVA_ATTRIBUTE_H

#include <cstdint>
#include <tcl.h>
#include "kova_utils.h"
#include "kova_vector.h"

struct Kova_TupleHeading;

enum Kova_AttrDataType { Tcl_Type = 0, Tuple_Type = 1, Relation_Type = 2 };

// One allocation: the record followed by the name's characters.
struct Kova_AttrType;
struct Kova_Attribute {
    char *name;
    const char *typeName; // type table spelling, or "Tuple" / "Relation"
    Kova_AttrDataType attrType;
    Kova_TupleHeading *heading; // counted reference for compound kinds, else null
    const Kova_AttrType *type;  // the type table row of a scalar kind, else null
};

// Quoting flags recorded by the scan pass of text generation.
struct Kova_AttributeTypeScanFlags {
    Kova_AttrDataType attrType;
    int nameFlags;
    int nameLength;
    union {
        int simpleFlags;
        struct {
            int count;
            Kova_AttributeTypeScanFlags *flags;
        } compoundFlags;
    } flags;
};

struct Kova_AttributeValueScanFlags {
    Kova_AttrDataType attrType;
    union {
        int simpleFlags;
        struct {
            int count;
            Kova_AttributeValueScanFlags *flags;
        } compoundFlags;
    } flags;
};

// The keywords of compound types (and the Tcl type names of the two values).
extern const char Kova_TupleTypeName[];    // "Tuple"
extern const char Kova_RelationTypeName[]; // "Relation"

// A row of the scalar type table. Every row keeps the empty-string rule:
// the empty string equals only itself, hashes to 0 and, in the numeric
// types, orders before every other value.
struct Kova_AttrType {
    const char *name;
    int (*isValid)(Tcl_Interp *, Tcl_Obj *); // TCL_OK when valid
    int (*isEqual)(Tcl_Obj *, Tcl_Obj *);    // non-zero when equal
    int (*compare)(Tcl_Obj *, Tcl_Obj *);    // <0, 0, >0
    unsigned int (*hash)(Tcl_Obj *);
    // The numeric types' native key: a word that two values share exactly
    // when they are equal under the type, and the value's hash (as `hash`
    // gives it), from one conversion. False for a value that does not
    // convert (the empty string). Null in the types keyed by `hash` and
    // `isEqual` alone.
    bool (*nativeKey)(Tcl_Obj *, uint64_t *word, unsigned int *hash);
};
const Kova_AttrType *findKovaType(const char *name);

// What a Tuple- or Relation-valued attribute needs of its values, which are
// Tcl values of a type one layer up (values/). That layer provides the two
// rows; the records reach tuple and relation values only through them, so
// nothing here calls upward. `record` is a Kova_Tuple or a Kova_Relation.
struct Kova_CompoundType {
    const Tcl_ObjType *objType;
    // The record a value holds, converting the value first; null (with the
    // message in `interp` when given) when the value does not convert.
    void *(*recordOf)(Tcl_Interp *interp, Tcl_Obj *value);
    // A new value holding the record (a tuple is referenced, a relation owned).
    Tcl_Obj *(*newObj)(void *record);
    // Parses `valueText` over `heading` into `target`; TCL_ERROR reported.
    int (*convert)(Kova_TupleHeading *heading, Tcl_Interp *interp, Tcl_Obj *valueText,
                   Tcl_Obj *target, Kova_ErrorInfo *errInfo);
    Kova_TupleHeading *(*headingOf)(const void *record);
    int (*isEqual)(const void *r1, const void *r2); // non-zero when equal
    unsigned int (*hash)(const void *record);
    char *(*valueString)(const void *record); // ckfree the result
    int (*scanValue)(const void *record, Kova_AttributeValueScanFlags *flags);
    int (*convertValue)(const void *record, char *dst, const Kova_AttributeValueScanFlags *flags);
    // A new value over `heading` (equal to the record's, attributes in
    // another order: `order` maps them) holding the record's values.
    Tcl_Obj *(*inOrder)(const void *record, Kova_TupleHeading *heading,
                        const Kova_IntVector *order);
};
// Installs the row of Tuple_Type or Relation_Type; true, for a static
// initialiser to hold.
bool Kova_AttributeProvideCompound(Kova_AttrDataType kind, const Kova_CompoundType *row);
// The row of a compound kind; ends the process if none was provided.
const Kova_CompoundType *Kova_AttributeCompound(Kova_AttrDataType kind);

// Construction and identity.
Kova_Attribute *Kova_AttributeNewTclType(const char *name, const char *typeName);
Kova_Attribute *Kova_AttributeNewTupleType(const char *name, Kova_TupleHeading *heading);
Kova_Attribute *Kova_AttributeNewRelationType(const char *name, Kova_TupleHeading *heading);
void Kova_AttributeDelete(Kova_Attribute *attr);
Kova_Attribute *Kova_AttributeDup(const Kova_Attribute *attr);
Kova_Attribute *Kova_AttributeRename(const Kova_Attribute *attr, const char *newName);
int Kova_AttributeTypeEqual(const Kova_Attribute *a1, const Kova_Attribute *a2);
int Kova_AttributeEqual(const Kova_Attribute *a1, const Kova_Attribute *a2);
char *Kova_AttributeToString(const Kova_Attribute *attr); // ckfree the result
// Nesting below this attribute: 0 for a scalar, 1 + the heading's for a compound.
int Kova_AttributeNestDepth(const Kova_Attribute *attr);

// Values.
Tcl_Obj *Kova_AttributeConvertValueToType(Tcl_Interp *interp, Kova_Attribute *attr, Tcl_Obj *value,
                                          Kova_ErrorInfo *errInfo);
int Kova_AttributeValueEqual(const Kova_Attribute *attr, Tcl_Obj *v1, Tcl_Obj *v2);
int Kova_AttributeValueCompare(const Kova_Attribute *attr, Tcl_Obj *v1, Tcl_Obj *v2);
unsigned int Kova_AttributeHashValue(const Kova_Attribute *attr, Tcl_Obj *value);
Tcl_Obj *Kova_AttributeValueObj(Tcl_Interp *interp, const Kova_Attribute *attr, Tcl_Obj *value);

// Two-pass text generation. Each scan returns the most characters the
// matching convert may write; each convert returns the number written.
int Kova_AttributeScanName(const Kova_Attribute *attr, Kova_AttributeTypeScanFlags *flags);
int Kova_AttributeConvertName(const Kova_Attribute *attr, char *dst,
                              const Kova_AttributeTypeScanFlags *flags);
int Kova_AttributeScanType(const Kova_Attribute *attr, Kova_AttributeTypeScanFlags *flags);
int Kova_AttributeConvertType(const Kova_Attribute *attr, char *dst,
                              const Kova_AttributeTypeScanFlags *flags);
int Kova_AttributeScanValue(const Kova_Attribute *attr, Tcl_Obj *value,
                            Kova_AttributeValueScanFlags *flags);
int Kova_AttributeConvertValue(const Kova_Attribute *attr, Tcl_Obj *value, char *dst,
                               const Kova_AttributeValueScanFlags *flags);
void Kova_AttributeTypeScanFlagsFree(Kova_AttributeTypeScanFlags *flags);
void Kova_AttributeValueScanFlagsFree(Kova_AttributeValueScanFlags *flags);

#endif
