// The join map: attribute and tuple pairs and the vectors derived from them.
#include <gtest/gtest.h>

#include <vector>

#include "kova_raii.h"
#include "kova_relationobj.h"
#include "kova_tupleobj.h"
#include "kova_test_support.h"

namespace
{

// Takes ownership of a vector returned by the join map calls: its elements are copied out and the
// vector is deleted, so the pointer must not be used after the call.
std::vector<int> contents(Kova_IntVector *v)
{
    std::vector<int> out(v->begin(), v->end());
    delete v;
    return out;
}

// Each test gets a fresh map made with Kova_JoinMapNew(0, 0). The shared interpreter is created
// first, so the stubs tables the core calls through are filled in before any map is built.
class JoinMapTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KovaTestInterp();
        map_.reset(Kova_JoinMapNew(0, 0));
    }
    Kova_JoinMapPtr map_;
};

TEST_F(JoinMapTest, AttributePairsRefuseReusedOffsets)
{
    Kova_JoinMap *m = map_.get();
    // A pair that is taken returns 0. The refused pairs below are not stored, which is why the
    // size stays 2.
    EXPECT_EQ(Kova_JoinMapAddAttrMapping(m, 2, 0), 0);
    EXPECT_EQ(Kova_JoinMapAddAttrMapping(m, 0, 3), 0);
    EXPECT_EQ(Kova_JoinMapAddAttrMapping(m, 2, 5), 1); // left offset taken
    EXPECT_EQ(Kova_JoinMapAddAttrMapping(m, 4, 3), 2); // right offset taken
    // Pairs are examined in order, the left offset before the right one.
    EXPECT_EQ(Kova_JoinMapAddAttrMapping(m, 0, 0), 2);
    EXPECT_EQ(Kova_JoinMapAttrSize(m), 2);

    EXPECT_EQ(contents(Kova_JoinMapGetAttr(m, 0)), (std::vector<int>{2, 0}));
    EXPECT_EQ(contents(Kova_JoinMapGetAttr(m, 1)), (std::vector<int>{0, 3}));
    // The vector has the length asked for, and a 1 marks each offset of that side that is in no
    // pair. Left offsets 2 and 0 are paired, so offsets 1 and 3 are flagged. On the right, 0 and 3
    // are paired, so 1 and 2 are flagged.
    EXPECT_EQ(contents(Kova_JoinMapAttrMap(m, 0, 4)), (std::vector<int>{0, 1, 0, 1}));
    EXPECT_EQ(contents(Kova_JoinMapAttrMap(m, 1, 4)), (std::vector<int>{0, 1, 1, 0}));
    // This gives the index of the pair that holds the offset on the given side, or -1 when no pair
    // holds it.
    EXPECT_EQ(Kova_JoinMapFindAttr(m, 0, 2), 0);
    EXPECT_EQ(Kova_JoinMapFindAttr(m, 1, 3), 0);
    EXPECT_EQ(Kova_JoinMapFindAttr(m, 0, 1), -1);

    // Pairs are reordered by the left offset and the right offsets move with them. {2,0} and {0,3}
    // become left {0,2} and right {3,0}.
    Kova_JoinMapSortAttr(m, 0);
    EXPECT_EQ(contents(Kova_JoinMapGetAttr(m, 0)), (std::vector<int>{0, 2}));
    EXPECT_EQ(contents(Kova_JoinMapGetAttr(m, 1)), (std::vector<int>{3, 0}));
    Kova_JoinMapSortAttr(m, 1);
    EXPECT_EQ(contents(Kova_JoinMapGetAttr(m, 1)), (std::vector<int>{0, 3}));
}

TEST_F(JoinMapTest, TuplePairs)
{
    Kova_JoinMap *m = map_.get();
    // Left tuple 0 matches right 1 and 2 (twice: a repeat), left 2 matches right 1.
    int pairs[][2] = {{0, 1}, {0, 2}, {0, 2}, {2, 1}};
    for (auto &p : pairs) {
        Kova_JoinMapAddTupleMapping(m, p[0], p[1]);
    }
    EXPECT_EQ(Kova_JoinMapTupleSize(m), 4);
    // This marks unmatched offsets as the attribute map does. Left tuple 1 is in no pair. Right
    // tuples 0 and 3 are in none.
    EXPECT_EQ(contents(Kova_JoinMapTupleMap(m, 0, 3)), (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(contents(Kova_JoinMapTupleMap(m, 1, 4)), (std::vector<int>{1, 0, 0, 1}));
    Kova_IntVector *counts = Kova_IntVector::filled(3, 0);
    EXPECT_EQ(Kova_JoinMapTupleCounts(m, 1, counts), 4);
    // The repeated pair is counted, so right tuple 2 gets 2, the same as right tuple 1.
    EXPECT_EQ(contents(counts), (std::vector<int>{0, 2, 2}));
    // This gives the other side's offsets matched by one tuple, with the repeat dropped. It is
    // empty when the tuple is in no pair.
    EXPECT_EQ(contents(Kova_JoinMapMatchingTupleSet(m, 0, 0)), (std::vector<int>{1, 2}));
    EXPECT_EQ(contents(Kova_JoinMapMatchingTupleSet(m, 1, 1)), (std::vector<int>{0, 2}));
    EXPECT_EQ(contents(Kova_JoinMapMatchingTupleSet(m, 0, 1)), (std::vector<int>{}));
}

TEST_F(JoinMapTest, GrowsBeyondItsCapacity)
{
    Kova_JoinMap *m = map_.get();
    // A thousand pairs go well past the zero capacity the map was created with.
    for (int i = 0; i < 1000; ++i) {
        Kova_JoinMapAddTupleMapping(m, i, 1000 - i);
    }
    Kova_JoinMapTupleReserve(m, 10); // never shrinks
    ASSERT_EQ(Kova_JoinMapTupleSize(m), 1000);
    // Pairs are kept in insertion order, with m[0] the left offset and m[1] the right. Pair 999
    // was added as (999, 1000 - 999).
    Kova_JoinMapIter it = Kova_JoinMapTupleBegin(m) + 999;
    EXPECT_EQ(it->m[0], 999);
    EXPECT_EQ(it->m[1], 1);
}

TEST(JoinMapDeathTest, SideMustBeZeroOrOne)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // This test has no fixture and runs in a fresh process under the threadsafe style, so it makes
    // the interpreter itself.
    KovaTestInterp();
    Kova_JoinMapPtr m(Kova_JoinMapNew(1, 1));
    EXPECT_DEATH(Kova_JoinMapGetAttr(m.get(), 2), "assertion failed");
}

} // namespace
