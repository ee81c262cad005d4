// Headings: parsing, equality, derivation, order maps and name resolution.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kova_raii.h"
#include "kova_relationobj.h"
#include "kova_tupleobj.h"
#include "kova_test_support.h"

namespace
{

// Each heading taken through hold gets one extra reference, which TearDown drops. Headings
// therefore outlive every check made in a test.
class HeadingTest : public ::testing::Test
{
protected:
    void SetUp() override { interp_ = KovaTestInterp(); }
    void TearDown() override
    {
        for (Kova_TupleHeading *h : held_) {
            Kova_TupleHeadingUnreference(h);
        }
    }
    // Parses a heading text; null when it fails, with the error recorded.
    Kova_TupleHeading *parse(const char *text)
    {
        Kova_ObjRef obj(Tcl_NewStringObj(text, -1));
        // Tagging the record with tuple create is why the parse-error codes start with "KOVA tuple
        // create".
        Kova_ErrorInfoSetCmd(&err_, KOVA_CMD_TUPLE, KOVA_OP_CREATE);
        Kova_TupleHeading *h = Kova_TupleHeadingNewFromObj(interp_, obj.get(), &err_);
        return h ? hold(h) : nullptr;
    }
    // Null passes straight through, so a derivation's result can be wrapped directly even when the
    // derivation refuses.
    Kova_TupleHeading *hold(Kova_TupleHeading *h)
    {
        if (h) {
            Kova_TupleHeadingReference(h);
            held_.push_back(h);
        }
        return h;
    }
    std::string errorCode() { return KovaErrorCode(interp_); }
    static std::string text(const Kova_TupleHeading *h)
    {
        Kova_CharPtr s(Kova_TupleHeadingStringOf(h));
        return s.get();
    }
    // Copies the vector's contents so they can be compared with EXPECT_EQ.
    static std::vector<int> contents(Kova_IntVector *v)
    {
        return std::vector<int>(v->begin(), v->end());
    }

    Tcl_Interp *interp_ = nullptr;
    Kova_ErrorInfo err_;
    std::vector<Kova_TupleHeading *> held_;
};

using HeadingDeathTest = HeadingTest;

TEST_F(HeadingTest, ParsesAndWritesBack)
{
    Kova_TupleHeading *h = parse("A int B string");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Kova_TupleHeadingSize(h), 2);
    // A missing name gives -1 from IndexOf and the end iterator from Find.
    EXPECT_EQ(Kova_TupleHeadingIndexOf(h, "B"), 1);
    EXPECT_EQ(Kova_TupleHeadingIndexOf(h, "C"), -1);
    EXPECT_EQ(Kova_TupleHeadingFind(h, "C"), Kova_TupleHeadingEnd(h));
    EXPECT_STREQ(Kova_TupleHeadingFetch(h, 1)->typeName, "string");
    EXPECT_EQ(text(h), "A int B string");

    // Empty text is a valid heading of size 0 and writes back as empty text.
    Kova_TupleHeading *empty = parse("");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(Kova_TupleHeadingSize(empty), 0);
    EXPECT_EQ(text(empty), "");

    Kova_TupleHeading *nested = parse("{a b} {Tuple {X int R {Relation {Y string}}}} C bignum");
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(text(nested), "{a b} {Tuple {X int R {Relation {Y string}}}} C bignum");
    // The depth is 2 because a Relation sits inside a Tuple.
    EXPECT_EQ(Kova_TupleHeadingNestDepth(nested), 2);
    EXPECT_EQ(Kova_TupleHeadingFetch(nested, 0)->attrType, Tuple_Type);
}

// Type names are case-sensitive. A braced type with extra words is reported by its first word.
// Tuple or Relation without a valid inner heading is a HEADING_ERR. Duplicates inside a nested
// heading are caught as well.
TEST_F(HeadingTest, ParseErrors)
{
    struct Case {
        const char *text;
        const char *code;
    } cases[] = {
        {"A int B", "KOVA tuple create BAD_PAIRS_LIST {A int B}"},
        {"A int A string", "KOVA tuple create DUPLICATE_ATTR A"},
        {"A wideint", "KOVA tuple create BAD_TYPE wideint"},
        {"A {int 5}", "KOVA tuple create BAD_TYPE int"},
        {"A Tuple", "KOVA tuple create HEADING_ERR Tuple"},
        {"A {Relation {X int} Y}", "KOVA tuple create HEADING_ERR Relation"},
        {"A {Tuple {X int X int}}", "KOVA tuple create DUPLICATE_ATTR X"},
        {"A {}", "KOVA tuple create BAD_TYPE {}"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(parse(c.text), nullptr) << c.text;
        EXPECT_EQ(errorCode(), c.code) << c.text;
    }
    // This failure comes from Tcl's list parsing, so only its message is checked.
    EXPECT_EQ(parse("{A int"), nullptr);
    EXPECT_STREQ(Tcl_GetStringResult(interp_), "unmatched open brace in list");
}

// Equality ignores attribute order at every nesting level but compares types.
TEST_F(HeadingTest, EqualityIgnoresOrderAndOrderMaps)
{
    Kova_TupleHeading *h1 = parse("A int B string");
    Kova_TupleHeading *h2 = parse("B string A int");
    Kova_TupleHeading *h3 = parse("A int B string");
    EXPECT_TRUE(Kova_TupleHeadingEqual(h1, h2));
    EXPECT_FALSE(Kova_TupleHeadingEqual(h1, parse("A int B int")));
    EXPECT_FALSE(Kova_TupleHeadingEqual(h1, parse("A int")));
    EXPECT_FALSE(Kova_TupleHeadingEqual(parse("T {Tuple {X int}}"), parse("T {Tuple {X string}}")));
    EXPECT_TRUE(
        Kova_TupleHeadingEqual(parse("T {Tuple {X int Y int}}"), parse("T {Tuple {Y int X int}}")));

    Kova_IntVectorPtr map(Kova_TupleHeadingNewOrderMap(h1, h2));
    ASSERT_TRUE(map);
    // For each attribute of h1 the map gives its index in h2: A sits at 1 and B at 0, so the map
    // is {1, 0}.
    EXPECT_EQ(contents(map.get()), (std::vector<int>{1, 0}));
    // When the order is already the same, whether the heading is a different one or the same one,
    // no map is made and null comes back.
    EXPECT_EQ(Kova_TupleHeadingNewOrderMap(h1, h3), nullptr);
    EXPECT_EQ(Kova_TupleHeadingNewOrderMap(h1, h1), nullptr);
}

TEST_F(HeadingTest, Derivations)
{
    Kova_TupleHeading *a = parse("A int");
    // A union whose inputs share an attribute is refused with null.
    EXPECT_EQ(Kova_TupleHeadingUnion(a, parse("A int")), nullptr);
    Kova_TupleHeading *u = hold(Kova_TupleHeadingUnion(a, parse("B string")));
    EXPECT_EQ(text(u), "A int B string");

    Kova_TupleHeading *i =
        hold(Kova_TupleHeadingIntersect(parse("A int B string"), parse("B string C int")));
    EXPECT_EQ(text(i), "B string");
    // A name shared with a different type does not count as common, so the intersection is empty.
    EXPECT_EQ(text(hold(Kova_TupleHeadingIntersect(parse("A int"), parse("A string")))), "");

    Kova_TupleHeading *abc = parse("A int B string C double");
    // Offsets {2, 0} pick C then A, and the subset keeps that order.
    Kova_IntVectorPtr offsets(Kova_IntVector::withCapacity(2));
    offsets->pushBack(2);
    offsets->pushBack(0);
    EXPECT_EQ(text(hold(Kova_TupleHeadingSubset(abc, offsets.get()))), "C double A int");
    // Extend adds room on top of the existing size: 3 + 2 = 5.
    Kova_TupleHeading *ext = hold(Kova_TupleHeadingExtend(abc, 2));
    EXPECT_EQ(Kova_TupleHeadingCapacity(ext), 5);
    EXPECT_EQ(text(hold(Kova_TupleHeadingDup(abc))), text(abc));

    Kova_TupleHeading *other = parse("C double A int");
    // The offsets are rewritten in place from positions in abc to positions in other. C (2)
    // becomes 0 and A (0) becomes 1, giving {0, 1}.
    Kova_TupleHeadingMapIndices(abc, offsets.get(), other);
    EXPECT_EQ(contents(offsets.get()), (std::vector<int>{0, 1}));
}

TEST_F(HeadingTest, StoreKeepsNamesUnique)
{
    Kova_TupleHeading *h = hold(Kova_TupleHeadingDup(parse("A int B string")));
    Kova_TupleHeadingIter pos = Kova_TupleHeadingFind(h, "A");
    for (const char *taken : {"B", "A"}) {
        Kova_Attribute *copy = Kova_AttributeRename(*pos, taken);
        // A name already in the heading is refused even in its own slot ("A" over A). The result
        // is the end iterator, the heading is unchanged, and the caller still owns the copy.
        EXPECT_EQ(Kova_TupleHeadingStore(h, pos, copy), Kova_TupleHeadingEnd(h)) << taken;
        Kova_AttributeDelete(copy);
        EXPECT_EQ(text(h), "A int B string");
    }
    Kova_Attribute *copy = Kova_AttributeRename(*pos, "Z");
    // On success the heading takes the attribute, which is why copy is not deleted. Lookups follow
    // the new name.
    EXPECT_EQ(Kova_TupleHeadingStore(h, pos, copy), pos);
    EXPECT_EQ(text(h), "Z int B string");
    EXPECT_EQ(Kova_TupleHeadingIndexOf(h, "Z"), 0);
    EXPECT_EQ(Kova_TupleHeadingIndexOf(h, "A"), -1);

    Kova_TupleHeading *roomy = hold(Kova_TupleHeadingExtend(h, 1));
    Kova_Attribute *dup = Kova_AttributeNewTclType("B", "int");
    // PushBack also refuses a duplicate name when there is spare room, and it leaves the attribute
    // with the caller.
    EXPECT_EQ(Kova_TupleHeadingPushBack(roomy, dup), Kova_TupleHeadingEnd(roomy));
    Kova_AttributeDelete(dup);
}

TEST_F(HeadingTest, NameResolution)
{
    Kova_TupleHeading *h = parse("A int B string");
    Tcl_Obj *names[] = {Tcl_NewStringObj("B", -1), Tcl_NewStringObj("A", -1),
                        Tcl_NewStringObj("B", -1)};
    Kova_ObjRef list(Tcl_NewListObj(3, names));
    Kova_IntVectorPtr offsets(Kova_TupleHeadingAttrsFromObj(h, interp_, list.get()));
    ASSERT_TRUE(offsets);
    // Repeated names are resolved once: "B A B" gives {1, 0}.
    EXPECT_EQ(contents(offsets.get()), (std::vector<int>{1, 0}));

    Kova_ObjRef bad(Tcl_NewStringObj("A Q", -1));
    EXPECT_EQ(Kova_TupleHeadingAttrsFromObj(h, interp_, bad.get()), nullptr);
    // This call gets no error record, so the code carries no command or operation.
    EXPECT_EQ(errorCode(), "KOVA {unknown command} NONE UNKNOWN_ATTR Q");
}

TEST_F(HeadingTest, JoinAndComposeHeadings)
{
    Kova_TupleHeading *h1 = parse("A int B int");
    Kova_TupleHeading *h2 = parse("B int C int");
    Kova_JoinMapPtr map(Kova_JoinMapNew(0, 0));
    // B is the one common attribute, at index 1 in h1 and 0 in h2. The map stores that pair.
    EXPECT_EQ(Kova_TupleHeadingCommonAttributes(h1, h2, map.get()), 1);
    ASSERT_EQ(Kova_JoinMapAttrSize(map.get()), 1);
    EXPECT_EQ(Kova_JoinMapAttrBegin(map.get())->m[0], 1);
    EXPECT_EQ(Kova_JoinMapAttrBegin(map.get())->m[1], 0);

    Kova_IntVector *attrMap = nullptr;
    Kova_TupleHeading *j = hold(Kova_TupleHeadingJoin(h1, h2, map.get(), &attrMap, &err_));
    ASSERT_NE(j, nullptr);
    Kova_IntVectorPtr owned(attrMap);
    EXPECT_EQ(text(j), "A int B int C int");
    // The join keeps h1's attributes followed by h2's non-common ones. For each h2 attribute,
    // attrMap gives its result index: -1 for the joined B, 2 for C.
    EXPECT_EQ(contents(attrMap), (std::vector<int>{-1, 2}));

    Kova_IntVector *m1 = nullptr, *m2 = nullptr;
    Kova_TupleHeading *c = hold(Kova_TupleHeadingCompose(h1, h2, map.get(), &m1, &m2, &err_));
    Kova_IntVectorPtr own1(m1), own2(m2);
    EXPECT_EQ(text(c), "A int C int");
    // Compose drops the common attributes. m1 gives A→0 and B→-1; m2 gives B→-1 and C→1.
    EXPECT_EQ(contents(m1), (std::vector<int>{0, -1}));
    EXPECT_EQ(contents(m2), (std::vector<int>{-1, 1}));

    // Joining A with C leaves the second B, which clashes.
    Kova_JoinMapPtr using_(Kova_JoinMapNew(1, 0));
    // Mapping h1's A (0) to h2's C (1) leaves a B from each side. On failure attrMap is set to
    // null and err_ names the clash.
    Kova_JoinMapAddAttrMapping(using_.get(), 0, 1);
    EXPECT_EQ(Kova_TupleHeadingJoin(h1, h2, using_.get(), &attrMap, &err_), nullptr);
    EXPECT_EQ(attrMap, nullptr);
    EXPECT_EQ(err_.errorCode, KOVA_ERR_DUPLICATE_ATTR);
    EXPECT_STREQ(Tcl_DStringValue(&err_.param), "B");
}

// Each misuse ends the process with the message shown. The threadsafe style runs each death check
// in a re-executed child process.
TEST_F(HeadingDeathTest, Panics)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    Kova_TupleHeading *h = parse("A int");
    EXPECT_DEATH(Kova_TupleHeadingFetch(h, 1),
                 "Kova_TupleHeadingFetch: out of bounds access at offset \"1\"");
    // h has no spare capacity, so even a new name overflows.
    EXPECT_DEATH(Kova_TupleHeadingPushBack(h, Kova_AttributeNewTclType("B", "int")),
                 "Kova_TupleHeadingPushBack: overflow");
    Kova_TupleHeading *small = hold(Kova_TupleHeadingNew(0));
    // Appending one attribute into a heading made with capacity 0 overflows the destination.
    EXPECT_DEATH(
        Kova_TupleHeadingAppend(h, Kova_TupleHeadingBegin(h), Kova_TupleHeadingEnd(h), small),
        "Kova_TupleHeadingAppend: overflow of destination");
    EXPECT_DEATH(
        Kova_TupleHeadingStore(h, Kova_TupleHeadingEnd(h), Kova_AttributeNewTclType("B", "int")),
        "Kova_TupleHeadingStore: out of bounds access at offset \"1\"");
}

} // namespace
