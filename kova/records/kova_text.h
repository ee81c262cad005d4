// The text of a tuple or relation, "{heading} value", and of its value
// alone, generated in two passes: a scan that bounds the length and records
// the quoting, then a convert into one buffer from ckalloc.
#ifndef KOVA_TEXT_H
#define KOVA_TEXT_H

#include <cstring>
#include <tcl.h>
#include "kova_tupleheading.h"

template <typename Record> struct Kova_Text {
    typedef int ScanValue(const Record *, Kova_AttributeValueScanFlags *);
    typedef int ConvertValue(const Record *, char *, const Kova_AttributeValueScanFlags *);

    static int scan(const Record *rec, Kova_AttrDataType kind, ScanValue *scanValue,
                    Kova_AttributeTypeScanFlags *typeFlags,
                    Kova_AttributeValueScanFlags *valueFlags)
    {
        typeFlags->attrType = kind;
        return Kova_TupleHeadingScan(rec->heading, typeFlags) + 3 + scanValue(rec, valueFlags);
    }

    static int convert(const Record *rec, ConvertValue *convertValue, char *dst,
                       const Kova_AttributeTypeScanFlags *typeFlags,
                       const Kova_AttributeValueScanFlags *valueFlags)
    {
        char *p = dst;
        *p++ = '{';
        p += Kova_TupleHeadingConvert(rec->heading, p, typeFlags);
        *p++ = '}';
        *p++ = ' ';
        p += convertValue(rec, p, valueFlags);
        return int(p - dst);
    }

    // The full text; ckfree the result.
    static char *stringOf(const Record *rec, Kova_AttrDataType kind, ScanValue *scanValue,
                          ConvertValue *convertValue)
    {
        Kova_AttributeTypeScanFlags typeFlags;
        Kova_AttributeValueScanFlags valueFlags;
        memset(&typeFlags, 0, sizeof(typeFlags));
        memset(&valueFlags, 0, sizeof(valueFlags));
        int length = scan(rec, kind, scanValue, &typeFlags, &valueFlags);
        char *text = (char *)ckalloc(length + 1);
        int written = convert(rec, convertValue, text, &typeFlags, &valueFlags);
        KOVA_ASSERT(written <= length);
        text[written] = '\0';
        Kova_AttributeTypeScanFlagsFree(&typeFlags);
        Kova_AttributeValueScanFlagsFree(&valueFlags);
        return text;
    }

    // The value text alone; ckfree the result.
    static char *valueStringOf(const Record *rec, ScanValue *scanValue, ConvertValue *convertValue)
    {
        Kova_AttributeValueScanFlags valueFlags;
        memset(&valueFlags, 0, sizeof(valueFlags));
        int length = scanValue(rec, &valueFlags);
        char *text = (char *)ckalloc(length + 1);
        int written = convertValue(rec, text, &valueFlags);
        KOVA_ASSERT(written <= length);
        text[written] = '\0';
        Kova_AttributeValueScanFlagsFree(&valueFlags);
        return text;
    }
};

#endif
