// The object-level builders the commands share: filling tuples from
// name-value and value lists, partial tuples, attribute text and values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kova_raii.h"
#include "kova_relationobj.h"
#include "kova_tupleobj.h"
#include "kova_test_support.h"

namespace
{

// Each test gets a fresh interpreter and an error record tagged with the relation command's table
// operation, which is why every expected error code starts with "KOVA relation table". Headings
// and objects made through the helpers stay alive until the fixture is destroyed.
class BuilderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        interp_ = KovaTestInterp();
        Kova_ErrorInfoSetCmd(&err_, KOVA_CMD_RELATION, KOVA_OP_TABLE);
    }
    // Parses a heading into the fixture's error record. A failed parse is reported as a non-fatal
    // expectation, and the null is still stored and returned. held_ takes ownership, so callers
    // never release the heading.
    Kova_TupleHeading *heading(const char *text)
    {
        Kova_ObjRef obj(Tcl_NewStringObj(text, -1));
        Kova_TupleHeading *h = Kova_TupleHeadingNewFromObj(interp_, obj.get(), &err_);
        EXPECT_NE(h, nullptr) << text;
        held_.emplace_back(h);
        return h;
    }
    // objs_ holds the only reference, so the returned pointer stays valid for the rest of the test
    // and callers must not release it.
    Tcl_Obj *obj(const char *text)
    {
        objs_.emplace_back(Tcl_NewStringObj(text, -1));
        return objs_.back().get();
    }
    // The string from Kova_TupleStringOf is owned by Kova_CharPtr and is copied into the
    // std::string before it is freed.
    static std::string text(const Kova_Tuple *t)
    {
        Kova_CharPtr s(Kova_TupleStringOf(t));
        return s.get();
    }
    std::string result() { return Tcl_GetStringResult(interp_); }

    Tcl_Interp *interp_ = nullptr;
    Kova_ErrorInfo err_;
    std::vector<Kova_HeadingRef> held_;
    std::vector<Kova_ObjRef> objs_;
};

// Values are assigned by position in the heading, so "0x2" goes to A and "{two words}" to B. The
// int value keeps its text exactly as written; it is not rewritten as 2.
TEST_F(BuilderTest, SetFromValueListFillsInHeadingOrder)
{
    Kova_TupleHeading *h = heading("A int B string");
    Kova_TupleRef t(Kova_TupleNew(h));
    ASSERT_EQ(Kova_TupleSetFromValueList(t.get(), interp_, obj("0x2 {two words}"), &err_), TCL_OK);
    EXPECT_EQ(text(t.get()), "{A int B string} {A 0x2 B {two words}}");

    Kova_TupleRef bad(Kova_TupleNew(h));
    // One value for a two-attribute heading is refused. The error code ends with the list that was
    // given.
    EXPECT_EQ(Kova_TupleSetFromValueList(bad.get(), interp_, obj("1"), &err_), TCL_ERROR);
    EXPECT_EQ(KovaErrorCode(interp_), "KOVA relation table WRONG_NUM_ATTRS 1");
    // The count matches this time, so the failure comes from "x" not being an int.
    EXPECT_EQ(Kova_TupleSetFromValueList(bad.get(), interp_, obj("x y"), &err_), TCL_ERROR);
    EXPECT_EQ(result(), "bad value type for value, \"x\"");
    // The record still holds the failure, for a caller that reports later.
    EXPECT_EQ(err_.errorCode, KOVA_ERR_BAD_VALUE);
    EXPECT_STREQ(Tcl_DStringValue(&err_.param), "x");
}

// Update accepts any subset of attribute names. A is never named, so it keeps 1, and B is set
// twice with "z" applied last. Unlike the partial builder, repeated names are not refused here.
TEST_F(BuilderTest, UpdateFromObjTakesAnySubsetAndTheLastValueWins)
{
    Kova_TupleHeading *h = heading("A int B string");
    Kova_TupleRef t(Kova_TupleNew(h));
    ASSERT_EQ(Kova_TupleSetFromObj(t.get(), interp_, obj("A 1 B x"), &err_), TCL_OK);
    ASSERT_EQ(Kova_TupleUpdateFromObj(t.get(), interp_, obj("B y B z"), &err_), TCL_OK);
    EXPECT_EQ(text(t.get()), "{A int B string} {A 1 B z}");
    // An odd-length list cannot be read as name-value pairs.
    EXPECT_EQ(Kova_TupleUpdateFromObj(t.get(), interp_, obj("A"), &err_), TCL_ERROR);
    EXPECT_EQ(KovaErrorCode(interp_), "KOVA relation table BAD_PAIRS_LIST A");
    EXPECT_EQ(Kova_TupleUpdateFromObj(t.get(), interp_, obj("Q 1"), &err_), TCL_ERROR);
    EXPECT_EQ(KovaErrorCode(interp_), "KOVA relation table UNKNOWN_ATTR Q");
    EXPECT_EQ(Kova_TupleUpdateFromObj(t.get(), interp_, obj("A q"), &err_), TCL_ERROR);
    EXPECT_EQ(KovaErrorCode(interp_), "KOVA relation table BAD_VALUE q");
}

TEST_F(BuilderTest, PartialSetFromObjBuildsTheNamedAttributesInOrder)
{
    Kova_TupleHeading *h = heading("A int B string C double");
    // The new tuple's heading follows the order of the names in the list (C then A), not the order
    // of h.
    Kova_TupleRef t(Kova_TuplePartialSetFromObj(h, interp_, obj("C 1.5 A 2"), &err_));
    ASSERT_TRUE(t);
    EXPECT_EQ(text(t.get()), "{C double A int} {C 1.5 A 2}");
    // An empty list is not an error: it yields a tuple of degree 0.
    Kova_TupleRef empty(Kova_TuplePartialSetFromObj(h, interp_, obj(""), &err_));
    ASSERT_TRUE(empty);
    EXPECT_EQ(Kova_TupleDegree(empty.get()), 0);

    // Each list must return null and set the code shown. BAD_PAIRS_LIST reports the whole list,
    // while the other codes name only the offending element. Here a repeated name is refused as
    // DUPLICATE_ATTR.
    struct Case {
        const char *list;
        const char *code;
    } cases[] = {
        {"A 1 B", "KOVA relation table BAD_PAIRS_LIST {A 1 B}"},
        {"A 1 Q 2", "KOVA relation table UNKNOWN_ATTR Q"},
        {"A 1 A 2", "KOVA relation table DUPLICATE_ATTR A"},
        {"A 1 C x", "KOVA relation table BAD_VALUE x"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Kova_TuplePartialSetFromObj(h, interp_, obj(c.list), &err_), nullptr) << c.list;
        EXPECT_EQ(KovaErrorCode(interp_), c.code) << c.list;
    }
}

TEST_F(BuilderTest, AttributeTextAndValues)
{
    // Offsets are: 0 for "a b", 1 for T, 2 for R.
    Kova_TupleHeading *h = heading("{a b} int T {Tuple {X int}} R {Relation {Y string}}");
    // A name that contains a space is written back braced, followed by its type.
    Kova_CharPtr scalar(Kova_AttributeToString(Kova_TupleHeadingFetch(h, 0)));
    Kova_CharPtr compound(Kova_AttributeToString(Kova_TupleHeadingFetch(h, 2)));
    EXPECT_STREQ(scalar.get(), "{a b} int");
    EXPECT_STREQ(compound.get(), "R {Relation {Y string}}");

    Kova_TupleRef t(Kova_TupleNew(h));
    ASSERT_EQ(Kova_TupleSetFromObj(t.get(), interp_, obj("{a b} 1 T {X 2} R {{Y p} {Y q}}"), &err_),
              TCL_OK);
    // Scalars come back as they are; compound values as their value text.
    EXPECT_EQ(Kova_AttributeValueObj(interp_, Kova_TupleHeadingFetch(h, 0), t->values[0]),
              t->values[0]);
    // For compound types a separate object is returned, and Kova_ObjRef owns it. The scalar check
    // above shows that the same pointer comes back.
    Kova_ObjRef tupleText(
        Kova_AttributeValueObj(interp_, Kova_TupleHeadingFetch(h, 1), t->values[1]));
    Kova_ObjRef relationText(
        Kova_AttributeValueObj(interp_, Kova_TupleHeadingFetch(h, 2), t->values[2]));
    // The value text of a nested tuple leaves out its heading, unlike the stored value's own text
    // checked below.
    EXPECT_STREQ(Tcl_GetString(tupleText.get()), "{X 2}");
    EXPECT_STREQ(Tcl_GetString(relationText.get()), "{{Y p} {Y q}}");
    // The nested values carry no text of their own until asked, then the full form.
    EXPECT_STREQ(Tcl_GetString(t->values[1]), "{X int} {X 2}");
}

TEST_F(BuilderTest, AttributeTypesAndEquality)
{
    Kova_AttributePtr a(Kova_AttributeNewTclType("A", "int"));
    Kova_AttributePtr b(Kova_AttributeNewTclType("A", "int"));
    Kova_AttributePtr c(Kova_AttributeNewTclType("A", "string"));
    // Type names are case-sensitive, so "Int" yields no attribute. findKovaType below likewise
    // finds no "wideint".
    EXPECT_EQ(Kova_AttributeNewTclType("A", "Int"), nullptr);
    EXPECT_TRUE(Kova_AttributeEqual(a.get(), b.get()));
    EXPECT_FALSE(Kova_AttributeEqual(a.get(), c.get()));
    // Renaming makes a new attribute with the new name and the same type. The original is left as
    // is, and both are owned separately.
    Kova_AttributePtr renamed(Kova_AttributeRename(a.get(), "Z"));
    EXPECT_STREQ(renamed->name, "Z");
    EXPECT_STREQ(renamed->typeName, "int");
    EXPECT_EQ(findKovaType("wideInt")->name, std::string("wideInt"));
    EXPECT_EQ(findKovaType("wideint"), nullptr);
    // Hashes agree with equality, and the empty string hashes to 0.
    EXPECT_EQ(Kova_AttributeHashValue(a.get(), obj("1")),
              Kova_AttributeHashValue(a.get(), obj("0x1")));
    // Under string equality "1" and "0x1" differ, so their hashes differ. Under int they are the
    // same value and hash alike.
    EXPECT_NE(Kova_AttributeHashValue(c.get(), obj("1")),
              Kova_AttributeHashValue(c.get(), obj("0x1")));
    EXPECT_EQ(Kova_AttributeHashValue(a.get(), obj("")), 0u);
    // The two values are 4000000000 apart, more than a 32-bit int can hold, and the sign must
    // still come out negative.
    EXPECT_LT(Kova_AttributeValueCompare(a.get(), obj("-2000000000"), obj("2000000000")), 0);
    // For int, the empty string sorts before any number (here -5) and equals itself.
    EXPECT_LT(Kova_AttributeValueCompare(a.get(), obj(""), obj("-5")), 0);
    EXPECT_EQ(Kova_AttributeValueCompare(a.get(), obj(""), obj("")), 0);
}

} // namespace
