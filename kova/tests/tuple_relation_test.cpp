// Tuples, the tuple hash key types, relations and their text.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "kova_raii.h"
#include "kova_relationobj.h"
#include "kova_tupleobj.h"
#include "kova_test_support.h"

namespace
{

// This fixture builds tuples and relations by converting text objects. Every object is held in
// objs_ until the test ends, so the pointers taken from the objects' representations stay valid.
class ValueTest : public ::testing::Test
{
protected:
    void SetUp() override { interp_ = KovaTestInterp(); }

    // Values stay alive (and keep their representation) for the test.
    Tcl_Obj *keep(const std::string &text)
    {
        objs_.emplace_back(Tcl_NewStringObj(text.c_str(), int(text.size())));
        return objs_.back().get();
    }
    Kova_Tuple *tuple(const std::string &text)
    {
        Tcl_Obj *obj = keep(text);
        // A failed conversion is recorded as a test failure, but the object's tuple pointer is
        // still returned.
        EXPECT_EQ(Tcl_ConvertToType(interp_, obj, &Kova_TupleObjType), TCL_OK) << text;
        return Kova_TupleObjTuple(obj);
    }
    // A tuple of a one-attribute heading holding value.
    static Kova_Tuple *singleTuple(Kova_TupleHeading *heading, Tcl_Obj *value)
    {
        Kova_Tuple *t = Kova_TupleNew(heading);
        // The tuple takes one reference to the value. Callers pass either kept objects or fresh
        // ones from Tcl_NewIntObj.
        t->values[0] = value;
        Tcl_IncrRefCount(value);
        return t;
    }
    Kova_Relation *relation(const std::string &text)
    {
        Tcl_Obj *obj = keep(text);
        EXPECT_EQ(Tcl_ConvertToType(interp_, obj, &Kova_RelationObjType), TCL_OK) << text;
        return Kova_RelationObjRelation(obj);
    }
    std::string relationError(const std::string &text)
    {
        Tcl_Obj *obj = keep(text);
        // The conversion is expected to fail. The result is the -errorcode of that failure, so the
        // tests compare full error codes.
        EXPECT_EQ(Tcl_ConvertToType(interp_, obj, &Kova_RelationObjType), TCL_ERROR) << text;
        return KovaErrorCode(interp_);
    }
    static std::string text(const Kova_Relation *r)
    {
        // Kova_CharPtr owns the string. It is copied into the std::string before it is freed.
        Kova_CharPtr s(Kova_RelationStringOf(r));
        return s.get();
    }
    static std::string text(const Kova_Tuple *t)
    {
        Kova_CharPtr s(Kova_TupleStringOf(t));
        return s.get();
    }
    static std::vector<int> contents(Kova_IntVector *v)
    {
        std::vector<int> out(v->begin(), v->end());
        delete v;
        return out;
    }

    Tcl_Interp *interp_ = nullptr;
    // These are released when the fixture is destroyed, after every pointer taken from them has
    // gone out of use.
    std::vector<Kova_ObjRef> objs_;
};

using ValueDeathTest = ValueTest;

TEST_F(ValueTest, TupleEqualityAndHashIgnoreAttributeOrder)
{
    Kova_Tuple *t1 = tuple("{A int B int} {A 1 B 2}");
    // The order of the heading differs and 0x1 reads as the int 1, so the tuples are equal. Below,
    // a string attribute compares text, so "1" and "0x1" differ.
    Kova_Tuple *t2 = tuple("{B int A int} {B 2 A 0x1}");
    EXPECT_TRUE(Kova_TupleEqual(t1, t2));
    EXPECT_EQ(Kova_TupleHash(t1), Kova_TupleHash(t2));
    EXPECT_FALSE(Kova_TupleEqual(tuple("{A string} {A 1}"), tuple("{A string} {A 0x1}")));
    Kova_Tuple *d1 = tuple("{} {}");
    EXPECT_TRUE(Kova_TupleEqual(d1, tuple("{} {}")));
    // A tuple with no attributes hashes to 0.
    EXPECT_EQ(Kova_TupleHash(d1), 0u);
    // Empty values hash to 0 whatever the type.
    EXPECT_EQ(Kova_TupleHash(tuple("{A int B string C double} {A {} B {} C {}}")), 0u);
    // Nested values hash by content.
    Kova_Tuple *n1 = tuple("{R {Relation {X int}}} {R {{X 1} {X 2}}}");
    // The same two X values, listed in another order and with 0x1 for 1, make an equal relation.
    Kova_Tuple *n2 = tuple("{R {Relation {X int}}} {R {{X 2} {X 0x1}}}");
    Kova_Tuple *n3 = tuple("{R {Relation {X int}}} {R {{X 3}}}");
    EXPECT_TRUE(Kova_TupleEqual(n1, n2));
    EXPECT_EQ(Kova_TupleHash(n1), Kova_TupleHash(n2));
    EXPECT_NE(Kova_TupleHash(n1), Kova_TupleHash(n3));
}

TEST_F(ValueTest, HashesSpreadOverTheWholeRange)
{
    // The per-type inputs are mixed, so consecutive integers do not pile up
    // in a few hundred buckets.
    std::set<unsigned int> hashes;
    Kova_TupleHeading *h = Kova_TupleHeadingNew(1);
    Kova_TupleHeadingPushBack(h, Kova_AttributeNewTclType("A", "int"));
    // The holder keeps the heading alive while each tuple of the loop is made and released.
    Kova_HeadingRef held(h);
    for (int i = 0; i < 20000; ++i) {
        Kova_TupleRef t(Kova_TupleNew(h));
        Tcl_Obj *v = Tcl_NewIntObj(i);
        // The tuple owns this reference, and it is released with the tuple at the end of each
        // iteration.
        Tcl_IncrRefCount(v);
        t->values[0] = v;
        hashes.insert(Kova_TupleHash(t.get()));
    }
    // No more than 10 collisions among the 20000 hashes are allowed.
    EXPECT_GT(hashes.size(), 19990u);
    // The largest hash sets the top bit, so the high half of the range is in use.
    EXPECT_GT(*hashes.rbegin(), 0x80000000u);
}

TEST_F(ValueTest, HeadingMatchNamesBothHeadings)
{
    Kova_ErrorInfo err;
    Kova_Tuple *a = tuple("{A int} {A 1}");
    Kova_Tuple *b = tuple("{B int} {B 1}");
    // On a mismatch, 0 is returned and err carries the code plus a parameter that names both
    // headings.
    EXPECT_EQ(Kova_HeadingMatch(a->heading, b->heading, &err), 0);
    EXPECT_EQ(err.errorCode, KOVA_ERR_HEADING_NOT_EQUAL);
    EXPECT_STREQ(Tcl_DStringValue(&err.param), "A int != B int");
    EXPECT_EQ(Kova_HeadingMatch(a->heading, a->heading, &err), 1);
}

TEST_F(ValueTest, TupleCopiesAndUpdates)
{
    Kova_Tuple *t = tuple("{A int B string} {A 1 B x}");
    Kova_TupleRef dup(Kova_TupleDup(t));
    // Kova_TupleDup makes its own heading but shares the value objects. Kova_TupleDupShallow
    // shares the heading as well.
    EXPECT_NE(dup->heading, t->heading);
    EXPECT_EQ(dup->values[0], t->values[0]); // values are shared
    Kova_TupleRef shallow(Kova_TupleDupShallow(t));
    EXPECT_EQ(shallow->heading, t->heading);

    Kova_TupleRef fresh(Kova_TupleDupShallow(t));
    Kova_TupleDelete(nullptr);
    // Updates refuse a shared tuple (see the death test below), so the count is lowered for the
    // updates and restored before the holder releases the tuple.
    fresh->refCount = 1;
    Kova_ErrorInfo err;
    Kova_ObjRef five(Tcl_NewStringObj("5", -1));
    EXPECT_EQ(Kova_TupleUpdateAttrValue(fresh.get(), "A", five.get(), &err), 1);
    EXPECT_EQ(text(fresh.get()), "{A int B string} {A 5 B x}");
    Kova_ObjRef bad(Tcl_NewStringObj("x", -1));
    // "x" is no int, so the update fails and leaves the value 5 in place.
    EXPECT_EQ(Kova_TupleUpdateAttrValue(fresh.get(), "A", bad.get(), &err), 0);
    EXPECT_EQ(err.errorCode, KOVA_ERR_BAD_VALUE);
    EXPECT_EQ(Kova_TupleUpdateAttrValue(fresh.get(), "Q", bad.get(), &err), 0);
    EXPECT_EQ(err.errorCode, KOVA_ERR_UNKNOWN_ATTR);
    // The updates went to the duplicate's own value slots, so the source tuple still shows A 1.
    EXPECT_EQ(text(t), "{A int B string} {A 1 B x}");
    fresh->refCount = 2;
    Kova_TupleUnreference(fresh.get()); // back to the holder's count
}

TEST_F(ValueTest, CompoundValuesConvertFromUnreferencedObjects)
{
    // A fresh object (count 0) is converted in place and stored; a shared
    // one is converted on a duplicate; a failing one is dropped.
    Kova_Tuple *t = tuple("{T {Tuple {X int}} R {Relation {Y int}}} {T {X 1} R {}}");
    Kova_TupleRef fresh(Kova_TupleDupShallow(t));
    Kova_ErrorInfo err;
    // Fresh objects have a count of 0 and no reference is released afterwards, so the tuple keeps
    // them.
    EXPECT_EQ(Kova_TupleUpdateAttrValue(fresh.get(), "T", Tcl_NewStringObj("X 5", -1), &err), 1);
    EXPECT_EQ(
        Kova_TupleUpdateAttrValue(fresh.get(), "R", Tcl_NewStringObj("{Y 1} {Y 2}", -1), &err), 1);
    Tcl_Obj *bad = Tcl_NewStringObj("X 5 X 6", -1);
    // The test holds a reference so it can read the text after the refused update. The text is
    // unchanged despite the duplicated X.
    Tcl_IncrRefCount(bad);
    EXPECT_EQ(Kova_TupleUpdateAttrValue(fresh.get(), "T", bad, &err), 0);
    EXPECT_EQ(err.errorCode, KOVA_ERR_BAD_VALUE);
    EXPECT_STREQ(Tcl_GetString(bad), "X 5 X 6");
    Tcl_DecrRefCount(bad);
    // The two Y values are equal as ints, which makes duplicate tuples, so the relation value is
    // refused.
    EXPECT_EQ(
        Kova_TupleUpdateAttrValue(fresh.get(), "R", Tcl_NewStringObj("{Y 1} {Y 0x1}", -1), &err),
        0);
    Tcl_Obj *shared = keep("X 7");
    // The object is now held both by objs_ and by this extra reference, so it is shared.
    Tcl_IncrRefCount(shared);
    EXPECT_EQ(Kova_TupleUpdateAttrValue(fresh.get(), "T", shared, &err), 1);
    Tcl_DecrRefCount(shared);
    EXPECT_STREQ(Tcl_GetString(shared), "X 7"); // the shared original is untouched
    EXPECT_EQ(text(fresh.get()),
              "{T {Tuple {X int}} R {Relation {Y int}}} {T {X 7} R {{Y 1} {Y 2}}}");
}

TEST_F(ValueDeathTest, UpdatingASharedTupleEndsTheProcess)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    Kova_Tuple *t = tuple("{A int} {A 1}");
    // The extra reference makes the tuple shared, and the update then aborts the process with the
    // message below.
    Kova_TupleReference(t);
    Kova_ErrorInfo err;
    EXPECT_DEATH(Kova_TupleUpdateAttrValue(t, "A", keep("2"), &err),
                 "Kova_TupleUpdate: attempt to update a shared tuple");
    // This drops the extra reference again.
    Kova_TupleUnreference(t);
}

TEST_F(ValueTest, AttributeSubsetKeysCollectMatchingTuples)
{
    // Two tuples share A 1, so grouping on A gives two keys.
    Kova_Relation *r = relation("{A int B int} {{A 1 B 1} {A 1 B 2} {A 2 B 3}}");
    // The single offset 0 selects attribute A of the relation's heading as the key.
    Kova_IntVectorPtr attrs(Kova_IntVector::filled(1, 0));
    Tcl_HashTable table;
    // The keys are pointers to Kova_TupleAttrHashKey structures, which pair a tuple with the
    // offsets of the attributes to hash and compare.
    Tcl_InitCustomHashTable(&table, TCL_CUSTOM_PTR_KEYS, &tupleAttrHashMultiType);
    int offset = 0;
    for (Kova_RelationIter it = Kova_RelationBegin(r); it != Kova_RelationEnd(r); ++it, ++offset) {
        Kova_TupleAttrHashKey key{*it, attrs.get()};
        int isNew;
        Tcl_HashEntry *e = Tcl_CreateHashEntry(&table, reinterpret_cast<char *>(&key), &isNew);
        // The entry's value is used without checking isNew, so the key type gives each new entry
        // its own offset vector.
        static_cast<Kova_IntVector *>(Tcl_GetHashValue(e))->pushBack(offset);
    }
    EXPECT_EQ(table.numEntries, 2);
    // Probe with a tuple whose heading lists the key attribute elsewhere.
    Kova_Tuple *probe = tuple("{B int A int} {B 9 A 0x1}");
    // In the probe's heading A sits at offset 1, so the key names offset 1. Its 0x1 equals the
    // stored 1, so the probe finds offsets 0 and 1.
    Kova_IntVectorPtr probeAttrs(Kova_IntVector::filled(1, 1));
    Kova_TupleAttrHashKey key{probe, probeAttrs.get()};
    Tcl_HashEntry *e = Tcl_FindHashEntry(&table, reinterpret_cast<char *>(&key));
    ASSERT_NE(e, nullptr);
    Kova_IntVector *found = static_cast<Kova_IntVector *>(Tcl_GetHashValue(e));
    EXPECT_EQ(std::vector<int>(found->begin(), found->end()), (std::vector<int>{0, 1}));
    Kova_TupleAttrHashKey *stored =
        reinterpret_cast<Kova_TupleAttrHashKey *>(Tcl_GetHashKey(&table, e));
    // The stored key holds the first tuple that created the entry, not a later one with an equal
    // key.
    EXPECT_EQ(stored->tuple, *Kova_RelationBegin(r));
    Tcl_DeleteHashTable(&table);
}

TEST_F(ValueTest, RelationInsertKeepsTuplesDistinct)
{
    Kova_Relation *base = relation("{A int B int} {}");
    // The parsed relation belongs to its object, so the inserts go to an owned duplicate.
    Kova_RelationPtr r(Kova_RelationDup(base));
    Kova_ErrorInfo err;
    // The command and operation set here appear as "relation insert" in the error code below.
    Kova_ErrorInfoSetCmd(&err, KOVA_CMD_RELATION, KOVA_OP_INSERT);
    EXPECT_EQ(Kova_RelationInsertTupleObj(r.get(), interp_, keep("{A int B int} {A 1 B 2}"), &err),
              TCL_OK);
    // Reordered attributes are stored in the relation's order.
    EXPECT_EQ(Kova_RelationInsertTupleObj(r.get(), interp_, keep("{B int A int} {B 4 A 3}"), &err),
              TCL_OK);
    // Once A is read as an int, this equals the first tuple, so it is refused. The error code
    // carries the text as given.
    EXPECT_EQ(
        Kova_RelationInsertTupleObj(r.get(), interp_, keep("{B int A int} {B 2 A 0x1}"), &err),
        TCL_ERROR);
    EXPECT_EQ(KovaErrorCode(interp_),
              "KOVA relation insert DUPLICATE_TUPLE {{B int A int} {B 2 A 0x1}}");
    EXPECT_EQ(text(r.get()), "{A int B int} {{A 1 B 2} {A 3 B 4}}");
    EXPECT_EQ(Kova_RelationCardinality(r.get()), 2);
    // Find matches by value across heading orders and returns the iterator of the stored tuple,
    // here offset 1.
    EXPECT_EQ(Kova_RelationFind(r.get(), tuple("{B int A int} {A 3 B 4}"), nullptr),
              Kova_RelationBegin(r.get()) + 1);
    EXPECT_EQ(Kova_RelationFind(r.get(), tuple("{A int B int} {A 9 B 4}"), nullptr),
              Kova_RelationEnd(r.get()));
}

TEST_F(ValueTest, RelationUpdateAndErase)
{
    Kova_RelationPtr r(Kova_RelationDup(relation("{A int} {{A 1} {A 2} {A 3}}")));
    Kova_TupleRef one(singleTuple(r->heading, keep("1")));
    // Replacing the third tuple by one equal to the first changes nothing.
    EXPECT_EQ(Kova_RelationUpdate(r.get(), Kova_RelationBegin(r.get()) + 2, one.get(), nullptr), 0);
    EXPECT_EQ(text(r.get()), "{A int} {{A 1} {A 2} {A 3}}");
    Kova_TupleRef nine(singleTuple(r->heading, keep("9")));
    EXPECT_EQ(Kova_RelationUpdate(r.get(), Kova_RelationBegin(r.get()) + 2, nine.get(), nullptr),
              1);
    EXPECT_EQ(text(r.get()), "{A int} {{A 1} {A 2} {A 9}}");

    // The range is half-open, so only the first tuple goes. Later tuples shift down, which puts 9
    // at offset 1.
    Kova_RelationErase(r.get(), Kova_RelationBegin(r.get()), Kova_RelationBegin(r.get()) + 1);
    EXPECT_EQ(text(r.get()), "{A int} {{A 2} {A 9}}");
    EXPECT_EQ(Kova_RelationFind(r.get(), nine.get(), nullptr), Kova_RelationBegin(r.get()) + 1);
    EXPECT_EQ(Kova_RelationFind(r.get(), tuple("{A int} {A 2}"), nullptr),
              Kova_RelationBegin(r.get()));
    // The value 1 was erased, so the search reaches the end.
    EXPECT_EQ(Kova_RelationFind(r.get(), one.get(), nullptr), Kova_RelationEnd(r.get()));
}

// The index under many erasures and replacements: every stored tuple stays
// findable at its offset, and no removed one is found (probe runs that wrap
// around the table and collide are closed up correctly).
TEST_F(ValueTest, RelationIndexFollowsEraseAndUpdate)
{
    Kova_RelationPtr r(Kova_RelationDup(relation("{A int} {}")));
    auto intTuple = [&](int value) { return singleTuple(r->heading, Tcl_NewIntObj(value)); };
    std::vector<int> model;
    for (int i = 0; i < 3000; ++i) {
        // The values are 0, 7, ..., 20993 and all distinct.
        Kova_TupleRef t(intTuple(i * 7));
        ASSERT_EQ(Kova_RelationPushBack(r.get(), t.get(), nullptr), 1);
        model.push_back(i * 7);
    }
    std::set<int> gone;
    // A fixed linear congruential seed makes every run repeat the same erasures and replacements.
    unsigned seed = 12345;
    auto next = [&](unsigned bound) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % bound;
    };
    for (int round = 0; round < 200 && model.size() > 10; ++round) {
        if (round % 2 == 0) {
            int from = int(next(unsigned(model.size())));
            // next(8) gives 0 to 7, so each erasure removes up to seven consecutive tuples. When
            // from equals to, nothing is removed.
            int to = from + int(next(8));
            to = to > int(model.size()) ? int(model.size()) : to;
            Kova_RelationErase(r.get(), Kova_RelationBegin(r.get()) + from,
                               Kova_RelationBegin(r.get()) + to);
            gone.insert(model.begin() + from, model.begin() + to);
            model.erase(model.begin() + from, model.begin() + to);
        } else {
            int at = int(next(unsigned(model.size())));
            // Values from 100000 up exceed every multiple of 7 stored, and each round's value is
            // new, so no replacement collides.
            int fresh = 100000 + round;
            Kova_TupleRef t(intTuple(fresh));
            ASSERT_EQ(
                Kova_RelationUpdate(r.get(), Kova_RelationBegin(r.get()) + at, t.get(), nullptr),
                1);
            gone.insert(model[size_t(at)]);
            model[size_t(at)] = fresh;
            // A replacement equal to another stored tuple is refused.
            Kova_TupleRef dup(intTuple(model[0]));
            // The last offset never holds model[0], because more than 10 tuples remain, so the
            // equal value is stored elsewhere and the update is refused.
            EXPECT_EQ(Kova_RelationUpdate(r.get(), Kova_RelationBegin(r.get()) + model.size() - 1,
                                          dup.get(), nullptr),
                      0);
        }
        ASSERT_EQ(Kova_RelationCardinality(r.get()), int(model.size()));
    }
    for (size_t p = 0; p < model.size(); ++p) {
        Kova_TupleRef t(intTuple(model[p]));
        ASSERT_EQ(Kova_RelationFind(r.get(), t.get(), nullptr), Kova_RelationBegin(r.get()) + p)
            << model[p];
        // This drops still-stored values from gone, so the final loop probes only removed values.
        gone.erase(model[p]);
    }
    for (int value : gone) {
        Kova_TupleRef t(intTuple(value));
        EXPECT_EQ(Kova_RelationFind(r.get(), t.get(), nullptr), Kova_RelationEnd(r.get())) << value;
    }
    // A shallow copy shares the index layout and finds the same tuples.
    Kova_RelationPtr copy(Kova_RelationShallowCopy(r.get()));
    for (size_t p = 0; p < model.size(); ++p) {
        Kova_TupleRef t(intTuple(model[p]));
        ASSERT_EQ(Kova_RelationFind(copy.get(), t.get(), nullptr),
                  Kova_RelationBegin(copy.get()) + p);
    }
}

// Tuples appended as known-distinct enter the index only when a lookup
// needs it: runs of them between checked insertions, lookups, copies,
// replacements, erasures and holes leave every tuple findable at its offset
// exactly once, and duplicates are still refused.
TEST_F(ValueTest, DistinctAppendsJoinTheIndexOnFirstLookup)
{
    Kova_RelationPtr r(Kova_RelationDup(relation("{A int} {}")));
    auto intTuple = [&](int value) { return singleTuple(r->heading, Tcl_NewIntObj(value)); };
    std::vector<int> model;
    // -1 is never stored, so an absent value is probed even before anything is removed.
    std::set<int> gone{-1};
    // This checks the cardinality, that each model value is found at its own offset, and that each
    // removed value not stored again is not found.
    auto checkAll = [&](Kova_Relation *rel) {
        ASSERT_EQ(Kova_RelationCardinality(rel), int(model.size()));
        for (size_t p = 0; p < model.size(); ++p) {
            Kova_TupleRef t(intTuple(model[p]));
            ASSERT_EQ(Kova_RelationFind(rel, t.get(), nullptr), Kova_RelationBegin(rel) + p)
                << model[p];
        }
        for (int v : gone) {
            if (std::find(model.begin(), model.end(), v) == model.end()) {
                Kova_TupleRef t(intTuple(v));
                ASSERT_EQ(Kova_RelationFind(rel, t.get(), nullptr), Kova_RelationEnd(rel)) << v;
            }
        }
    };
    std::vector<Kova_RelationPtr> copies;
    std::vector<std::vector<int>> copyModels;
    int value = 0;
    for (int run = 0; run < 40; ++run) {
        // A run of distinct appends (sometimes none), then one operation
        // that needs the index.
        for (int k = 0; k < (run * 37) % 61; ++k) {
            Kova_Tuple *t = intTuple(value);
            // The counter only grows, so these tuples are distinct without any check.
            Kova_RelationPushDistinct(r.get(), t);
            model.push_back(value++);
        }
        switch (run % 5) {
        case 0: { // a checked insertion: an old value is refused, a new one taken
            if (!model.empty()) {
                Kova_TupleRef old(intTuple(model[model.size() / 2]));
                // The old value is already stored, so PushBack returns 0. That forces a lookup
                // across the unindexed run.
                ASSERT_EQ(Kova_RelationPushBack(r.get(), old.get(), nullptr), 0);
            }
            Kova_TupleRef fresh(intTuple(value));
            ASSERT_EQ(Kova_RelationPushBack(r.get(), fresh.get(), nullptr), 1);
            model.push_back(value++);
            // Replacing it by another stored value is refused.
            if (model.size() > 1) {
                Kova_TupleRef dup(intTuple(model[0]));
                // End() - 1 is the tuple just appended. Turning it into model[0] would duplicate a
                // stored tuple.
                ASSERT_EQ(
                    Kova_RelationUpdate(r.get(), Kova_RelationEnd(r.get()) - 1, dup.get(), nullptr),
                    0);
            }
            break;
        }
        case 1: // a copy, made while some tuples are not yet indexed
            copies.emplace_back(Kova_RelationShallowCopy(r.get()));
            // A snapshot of the model is kept, so each copy is checked at the end against its
            // contents when it was made, whatever happened to r later.
            copyModels.push_back(model);
            break;
        case 2: // a replacement
            if (!model.empty()) {
                size_t at = model.size() - 1;
                Kova_TupleRef t(intTuple(value));
                ASSERT_EQ(Kova_RelationUpdate(r.get(), Kova_RelationBegin(r.get()) + at, t.get(),
                                              nullptr),
                          1);
                gone.insert(model[at]);
                model[at] = value++;
            }
            break;
        case 3: // an erasure from the middle
            if (model.size() > 4) {
                size_t from = model.size() / 3;
                Kova_RelationErase(r.get(), Kova_RelationBegin(r.get()) + from,
                                   Kova_RelationBegin(r.get()) + from + 2);
                gone.insert(model.begin() + long(from), model.begin() + long(from) + 2);
                model.erase(model.begin() + long(from), model.begin() + long(from) + 2);
            }
            break;
        default: // a hole filled with a new value, then closed up
            if (!model.empty()) {
                // Filling the hole at the first offset with a new value returns 1. The old first
                // value is then gone.
                Kova_RelationPunch(r.get(), Kova_RelationBegin(r.get()));
                Kova_TupleRef t(intTuple(value));
                ASSERT_EQ(Kova_RelationFill(r.get(), Kova_RelationBegin(r.get()), t.get(), nullptr),
                          1);
                gone.insert(model[0]);
                model[0] = value++;
                Kova_RelationCompact(r.get());
            }
            break;
        }
        checkAll(r.get());
    }
    for (size_t c = 0; c < copies.size(); ++c) {
        // checkAll reads model, so the copy's snapshot is swapped in for the check and swapped
        // back afterwards.
        std::swap(model, copyModels[c]);
        checkAll(copies[c].get());
        std::swap(model, copyModels[c]);
    }
}

// A tuple keeps its hash only while shared: once out of every relation it
// may change, and is then found by its new value.
TEST_F(ValueTest, TupleHashFollowsAChangeAfterRelease)
{
    Kova_RelationPtr r(Kova_RelationDup(relation("{A int} {}")));
    Kova_TupleRef t(singleTuple(r->heading, keep("1")));
    ASSERT_EQ(Kova_RelationPushBack(r.get(), t.get(), nullptr), 1);
    // The hash is taken while the tuple is stored.
    unsigned before = Kova_TupleHash(t.get());
    // Erasing every tuple releases the tuple, so the update that follows is allowed.
    Kova_RelationErase(r.get(), Kova_RelationBegin(r.get()), Kova_RelationEnd(r.get()));
    Kova_ErrorInfo err;
    ASSERT_EQ(Kova_TupleUpdateAttrValue(t.get(), "A", keep("2"), &err), 1);
    EXPECT_NE(Kova_TupleHash(t.get()), before);
    // Pushed back, the tuple is found by its new value 2 and no longer by 1.
    ASSERT_EQ(Kova_RelationPushBack(r.get(), t.get(), nullptr), 1);
    EXPECT_EQ(Kova_RelationFind(r.get(), tuple("{A int} {A 2}"), nullptr),
              Kova_RelationBegin(r.get()));
    EXPECT_EQ(Kova_RelationFind(r.get(), tuple("{A int} {A 1}"), nullptr),
              Kova_RelationEnd(r.get()));
}

TEST_F(ValueTest, RelationComparisons)
{
    Kova_Relation *r12 = relation("{A int} {{A 1} {A 2}}");
    // This holds the same set as r12 in another order, with 0x1 for 1.
    Kova_Relation *r21 = relation("{A int} {{A 2} {A 0x1}}");
    Kova_Relation *r1 = relation("{A int} {{A 1}}");
    Kova_Relation *b = relation("{B int} {{B 1}}");
    EXPECT_EQ(Kova_RelationCompare(r12, r1), 1);
    EXPECT_EQ(Kova_RelationEqual(r12, r21), 1);
    EXPECT_EQ(Kova_RelationNotEqual(r12, r21), 0);
    EXPECT_EQ(Kova_RelationSubsetOf(r1, r12), 1);
    EXPECT_EQ(Kova_RelationProperSubsetOf(r1, r12), 1);
    EXPECT_EQ(Kova_RelationProperSubsetOf(r12, r21), 0);
    EXPECT_EQ(Kova_RelationSupersetOf(r12, r1), 1);
    EXPECT_EQ(Kova_RelationProperSupersetOf(r12, r1), 1);
    EXPECT_EQ(Kova_RelationSupersetOf(r1, r12), 0);
    // With differing headings, every comparison returns -1.
    for (auto cmp : {Kova_RelationEqual, Kova_RelationNotEqual, Kova_RelationSubsetOf,
                     Kova_RelationProperSubsetOf, Kova_RelationSupersetOf,
                     Kova_RelationProperSupersetOf, Kova_RelationCompare}) {
        EXPECT_EQ(cmp(r1, b), -1);
    }
}

TEST_F(ValueTest, SortIsAHeapSortOfOffsets)
{
    Kova_Relation *r = relation("{A int B string} {{A 2 B x} {A 1 B y} {A 3 B z}}");
    // Empty offsets leave the relation's order: {0,1,2}.
    Kova_IntVectorPtr none(Kova_IntVector::withCapacity(0));
    Kova_IntVectorPtr byA(Kova_IntVector::filled(1, 0));
    EXPECT_EQ(contents(Kova_RelationSort(r, none.get(), 0)), (std::vector<int>{0, 1, 2}));
    // A is 2, 1, 3, so the ascending order is offsets {1,0,2}. A third argument of 1 reverses it
    // to {2,0,1}.
    EXPECT_EQ(contents(Kova_RelationSort(r, byA.get(), 0)), (std::vector<int>{1, 0, 2}));
    EXPECT_EQ(contents(Kova_RelationSort(r, byA.get(), 1)), (std::vector<int>{2, 0, 1}));

    // Int values whose difference exceeds 32 bits, and empty values first.
    Kova_Relation *wide = relation("{A int} {{A 2000000000} {A -2000000000} {A {}}}");
    // Sorting must not rely on a 32-bit difference: 2000000000 - (-2000000000) does not fit an
    // int. The empty value sorts first, giving {2,1,0}.
    EXPECT_EQ(contents(Kova_RelationSort(wide, byA.get(), 0)), (std::vector<int>{2, 1, 0}));
    Kova_Relation *empties = relation("{A double B int} {{A {} B 1} {A 1.5 B 2} {A {} B 3}}");
    Kova_IntVectorPtr byAB(Kova_IntVector::filled(2, 0));
    // Sorting by A, then by B.
    byAB->store(1, 1);
    // Descending, A 1.5 comes first. The two empty A values follow, ordered by B descending: 3,
    // then 1.
    EXPECT_EQ(contents(Kova_RelationSort(empties, byAB.get(), 1)), (std::vector<int>{1, 2, 0}));
    // Byte arrays order over the shorter length only.
    Kova_Relation *bytes = relation("{A bytearray} {{A abc} {A ab}}");
    EXPECT_EQ(contents(Kova_RelationSort(bytes, byA.get(), 0)).size(), 2u);
    const Kova_Attribute *attr = bytes->heading->start[0];
    // "ab" and "abc" agree over the two bytes they share, so they compare as 0 while still not
    // being equal.
    EXPECT_EQ(
        Kova_AttributeValueCompare(attr, bytes->start[0]->values[0], bytes->start[1]->values[0]),
        0);
    EXPECT_FALSE(
        Kova_AttributeValueEqual(attr, bytes->start[0]->values[0], bytes->start[1]->values[0]));
}

TEST_F(ValueTest, RenameAndCopies)
{
    Kova_Relation *r = relation("{A int B int} {{A 1 B 2}}");
    Kova_RelationPtr copy(Kova_RelationDup(r));
    Kova_ErrorInfo err;
    // The rename goes to the duplicate's own heading, and r keeps A.
    EXPECT_EQ(Kova_RelationRenameAttribute(copy.get(), "A", "C", &err), 1);
    EXPECT_EQ(text(copy.get()), "{C int B int} {{C 1 B 2}}");
    EXPECT_EQ(text(r), "{A int B int} {{A 1 B 2}}");
    EXPECT_EQ(Kova_RelationRenameAttribute(copy.get(), "Q", "D", &err), 0);
    EXPECT_EQ(err.errorCode, KOVA_ERR_UNKNOWN_ATTR);
    // Renaming C to B clashes with the existing B.
    EXPECT_EQ(Kova_RelationRenameAttribute(copy.get(), "C", "B", &err), 0);
    EXPECT_EQ(err.errorCode, KOVA_ERR_DUPLICATE_ATTR);
    Kova_RelationPtr shallow(Kova_RelationShallowCopy(r));
    // A shallow copy shares both the heading and the tuples of r.
    EXPECT_EQ(shallow->heading, r->heading);
    EXPECT_EQ(*Kova_RelationBegin(shallow.get()), *Kova_RelationBegin(r));
    EXPECT_EQ(Kova_RelationEqual(shallow.get(), r), 1);
}

TEST_F(ValueTest, RelationTextAndErrors)
{
    // The text lists each tuple's attributes in the heading's order, whatever order the input
    // used.
    EXPECT_EQ(text(relation("{A int B string} {{B x A 1} {A 2 B {y z}}}")),
              "{A int B string} {{A 1 B x} {A 2 B {y z}}}");
    EXPECT_EQ(text(relation("{A int} {}")), "{A int} {}");
    // A relation with no attributes can hold the single empty tuple.
    EXPECT_EQ(text(relation("{} {{}}")), "{} {{}}");
    EXPECT_EQ(text(relation("{A string} {{A 1} {A 0x1}}")), "{A string} {{A 1} {A 0x1}}");
    // The element after DUPLICATE_TUPLE is the offending tuple as written, not in a normalised
    // form.
    EXPECT_EQ(relationError("{A int} {{A 1} {A 0x1}}"),
              "KOVA setfromany NONE DUPLICATE_TUPLE {A 0x1}");
    // Equal values hash alike whatever their spelling, so they are duplicates.
    EXPECT_EQ(relationError("{A double} {{A 0.0} {A -0.0}}"),
              "KOVA setfromany NONE DUPLICATE_TUPLE {A -0.0}");
    EXPECT_EQ(relationError("{A bignum} {{A 18446744073709551616} {A 0x10000000000000000}}"),
              "KOVA setfromany NONE DUPLICATE_TUPLE {A 0x10000000000000000}");
    EXPECT_EQ(relationError("{A boolean} {{A yes} {A on}}"),
              "KOVA setfromany NONE DUPLICATE_TUPLE {A on}");
    EXPECT_EQ(relationError("{A long B wideInt} {{A 10 B 1} {B 0x1 A 0xa}}"),
              "KOVA setfromany NONE DUPLICATE_TUPLE {B 0x1 A 0xa}");
    EXPECT_EQ(relationError("{T {Tuple {X int Y int}}} {{T {X 1 Y 2}} {T {Y 2 X 0x1}}}"),
              "KOVA setfromany NONE DUPLICATE_TUPLE {T {Y 2 X 0x1}}");
    // An extra list element makes a format error, and the error code carries the whole text.
    EXPECT_EQ(relationError("{A int} {{A 1}} extra"),
              "KOVA setfromany NONE FORMAT_ERR {{A int} {{A 1}} extra}");
    EXPECT_EQ(relationError("{A int} {{A x}}"), "KOVA setfromany NONE BAD_VALUE x");
    EXPECT_EQ(relationError("{A int} {{B 1}}"), "KOVA setfromany NONE UNKNOWN_ATTR B");
    // This gives only the body of the relation, without the heading.
    Kova_CharPtr value(Kova_RelationValueStringOf(relation("{A int} {{A 1} {A 2}}")));
    EXPECT_STREQ(value.get(), "{{A 1} {A 2}}");
}

TEST_F(ValueTest, ObjectDuplicatesAreIndependent)
{
    Tcl_Obj *obj = keep("{A int} {{A 1}}");
    ASSERT_EQ(Tcl_ConvertToType(interp_, obj, &Kova_RelationObjType), TCL_OK);
    // Duplicating the object gives a separate relation with its own heading that is still equal to
    // the original.
    Kova_ObjRef dup(Tcl_DuplicateObj(obj));
    Kova_Relation *r = Kova_RelationObjRelation(obj);
    Kova_Relation *d = Kova_RelationObjRelation(dup.get());
    EXPECT_NE(r, d);
    EXPECT_NE(r->heading, d->heading);
    EXPECT_EQ(Kova_RelationEqual(r, d), 1);

    Tcl_Obj *tobj = keep("{A int} {A 1}");
    ASSERT_EQ(Tcl_ConvertToType(interp_, tobj, &Kova_TupleObjType), TCL_OK);
    Kova_ObjRef tdup(Tcl_DuplicateObj(tobj));
    EXPECT_NE(Kova_TupleObjTuple(tobj), Kova_TupleObjTuple(tdup.get()));
    EXPECT_TRUE(Kova_TupleEqual(Kova_TupleObjTuple(tobj), Kova_TupleObjTuple(tdup.get())));
    // A value made by the code has no string until asked.
    Kova_ObjRef made(Kova_TupleObjNew(Kova_TupleObjTuple(tobj)));
    // The object holds only its tuple until a string is asked for. Tcl_GetString then produces the
    // usual text.
    EXPECT_EQ(made.get()->bytes, nullptr);
    EXPECT_STREQ(Tcl_GetString(made.get()), "{A int} {A 1}");
}

} // namespace
