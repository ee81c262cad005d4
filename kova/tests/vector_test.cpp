// Integer and pointer vectors: growth, element access, set operations,
// complement, printing, and the panics on misuse.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kova_test_support.h"
#include "kova_vector.h"

namespace
{

class VectorTest : public ::testing::Test
{
protected:
    void SetUp() override { KovaTestInterp(); }
    void TearDown() override
    {
        for (Kova_IntVector *v : owned_) {
            Kova_IntVectorDelete(v);
        }
    }
    Kova_IntVector *make(std::initializer_list<int> values)
    {
        Kova_IntVector *v = Kova_IntVectorNewEmpty(0);
        for (int x : values) {
            Kova_IntVectorPushBack(v, x);
        }
        return own(v);
    }
    Kova_IntVector *own(Kova_IntVector *v)
    {
        owned_.push_back(v);
        return v;
    }
    static std::vector<int> contents(Kova_IntVector *v)
    {
        return std::vector<int>(Kova_IntVectorBegin(v), Kova_IntVectorEnd(v));
    }

private:
    std::vector<Kova_IntVector *> owned_;
};

using VectorDeathTest = VectorTest;

TEST_F(VectorTest, PushBackGrowsByHalfPlusOne)
{
    Kova_IntVector *v = own(Kova_IntVectorNewEmpty(0));
    std::vector<int> capacities;
    for (int i = 0; i < 7; ++i) {
        Kova_IntVectorPushBack(v, i);
        capacities.push_back(Kova_IntVectorCapacity(v));
    }
    EXPECT_EQ(capacities, (std::vector<int>{1, 2, 4, 4, 7, 7, 7}));
    Kova_IntVectorPushBack(v, 7);
    EXPECT_EQ(Kova_IntVectorCapacity(v), 11);
    EXPECT_EQ(contents(v), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(VectorTest, ConstructorsAndReserve)
{
    Kova_IntVector *v = own(Kova_IntVectorNew(3, 9));
    EXPECT_EQ(contents(v), (std::vector<int>{9, 9, 9}));
    EXPECT_EQ(Kova_IntVectorCapacity(v), 3);
    Kova_IntVectorReserve(v, 2);
    EXPECT_EQ(Kova_IntVectorCapacity(v), 3);
    Kova_IntVectorReserve(v, 10);
    EXPECT_EQ(Kova_IntVectorCapacity(v), 10);
    EXPECT_EQ(contents(v), (std::vector<int>{9, 9, 9}));
    Kova_IntVector *d = own(Kova_IntVectorDup(v));
    EXPECT_EQ(Kova_IntVectorCapacity(d), 3);
    EXPECT_TRUE(Kova_IntVectorEqual(v, d));
    Kova_IntVectorFillConsecutive(v, 5);
    EXPECT_EQ(contents(v), (std::vector<int>{5, 6, 7}));
    Kova_IntVectorExchange(v, 0, 2);
    EXPECT_EQ(contents(v), (std::vector<int>{7, 6, 5}));
    Kova_IntVectorDelete(nullptr);
}

TEST_F(VectorTest, InsertEraseAndCopy)
{
    Kova_IntVector *v = make({1, 2, 3});
    Kova_IntVectorIter at = Kova_IntVectorInsert(v, Kova_IntVectorEnd(v), 2, 8);
    EXPECT_EQ(Kova_IntVectorOffsetOf(v, at), 3);
    EXPECT_EQ(contents(v), (std::vector<int>{1, 2, 3, 8, 8}));
    at = Kova_IntVectorInsert(v, Kova_IntVectorBegin(v) + 1, 0, 5);
    EXPECT_EQ(at, Kova_IntVectorBegin(v) + 1);
    EXPECT_EQ(Kova_IntVectorSize(v), 5);
    at = Kova_IntVectorInsert(v, Kova_IntVectorBegin(v), 1, 0);
    EXPECT_EQ(contents(v), (std::vector<int>{0, 1, 2, 3, 8, 8}));
    at = Kova_IntVectorErase(v, Kova_IntVectorBegin(v) + 1, Kova_IntVectorBegin(v) + 3);
    EXPECT_EQ(contents(v), (std::vector<int>{0, 3, 8, 8}));
    EXPECT_EQ(*at, 3);

    Kova_IntVector *dst = make({100, 200});
    at = Kova_IntVectorCopy(v, Kova_IntVectorBegin(v), Kova_IntVectorBegin(v) + 2, dst,
                            Kova_IntVectorBegin(dst) + 1);
    EXPECT_EQ(contents(dst), (std::vector<int>{100, 0, 3, 200}));
    EXPECT_EQ(Kova_IntVectorOffsetOf(dst, at), 1);
    // Copying a vector into itself reads the elements before moving them.
    at = Kova_IntVectorCopy(dst, Kova_IntVectorBegin(dst), Kova_IntVectorEnd(dst), dst,
                            Kova_IntVectorBegin(dst));
    EXPECT_EQ(contents(dst), (std::vector<int>{100, 0, 3, 200, 100, 0, 3, 200}));
    Kova_IntVectorPopBack(dst);
    EXPECT_EQ(Kova_IntVectorBack(dst), 3);
    EXPECT_EQ(Kova_IntVectorFront(dst), 100);
}

TEST_F(VectorTest, SearchAndSetOperations)
{
    Kova_IntVector *empty = make({});
    EXPECT_EQ(Kova_IntVectorIndexOf(empty, 1), -1);
    EXPECT_EQ(Kova_IntVectorFind(empty, 1), Kova_IntVectorEnd(empty));

    Kova_IntVector *v = make({4, 7, 4});
    EXPECT_EQ(Kova_IntVectorIndexOf(v, 4), 0);
    EXPECT_EQ(Kova_IntVectorFind(v, 7), Kova_IntVectorBegin(v) + 1);
    EXPECT_EQ(Kova_IntVectorSetAdd(v, 7), 0);
    EXPECT_EQ(contents(v), (std::vector<int>{4, 7, 4}));
    EXPECT_EQ(Kova_IntVectorSetAdd(v, 9), 1);
    EXPECT_EQ(contents(v), (std::vector<int>{4, 7, 4, 9}));

    EXPECT_EQ(contents(own(Kova_IntVectorIntersect(make({2, 2, 5}), make({5, 2})))),
              (std::vector<int>{2, 2, 5}));
    EXPECT_EQ(contents(own(Kova_IntVectorMinus(make({1, 2, 3}), make({2})))),
              (std::vector<int>{1, 3}));
    EXPECT_FALSE(Kova_IntVectorEqual(make({1, 2}), make({2, 1})));
    EXPECT_FALSE(Kova_IntVectorEqual(make({1, 2}), make({1, 2, 3})));
    EXPECT_TRUE(Kova_IntVectorSubsetOf(make({2, 1}), make({1, 2, 3})));
    EXPECT_TRUE(Kova_IntVectorSubsetOf(empty, make({1})));
    EXPECT_FALSE(Kova_IntVectorSubsetOf(make({4}), make({1, 2})));
    EXPECT_TRUE(Kova_IntVectorContainsAny(make({1, 2}), make({5, 2})));
    EXPECT_FALSE(Kova_IntVectorContainsAny(make({1, 2}), empty));

    Kova_IntVector *map = own(Kova_IntVectorBooleanMap(make({0, 3}), 5));
    EXPECT_EQ(contents(map), (std::vector<int>{1, 0, 0, 1, 0}));
    Kova_IntVector *s = make({3, 1, 2, 1});
    Kova_IntVectorSort(s);
    EXPECT_EQ(contents(s), (std::vector<int>{1, 1, 2, 3}));
}

TEST_F(VectorTest, SetComplement)
{
    EXPECT_EQ(contents(own(Kova_IntVectorSetComplement(make({}), 4))),
              (std::vector<int>{0, 1, 2, 3}));
    Kova_IntVector *v = make({3, 0});
    EXPECT_EQ(contents(own(Kova_IntVectorSetComplement(v, 5))), (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(contents(v), (std::vector<int>{0, 3}));
    EXPECT_EQ(contents(own(Kova_IntVectorSetComplement(make({0, 1}), 2))), (std::vector<int>{}));
}

TEST_F(VectorTest, Print)
{
    Kova_IntVector *v = make({7, 9});
    EXPECT_STREQ(Kova_IntVectorPrint(v, Kova_IntVectorBegin(v) + 1), "1: 9");
    EXPECT_STREQ(Kova_IntVectorPrint(v, Kova_IntVectorBegin(v)), "0: 7\n1: 9");
    EXPECT_STREQ(Kova_IntVectorPrint(v, Kova_IntVectorEnd(v)), "");
    // Text beyond the 512-byte buffer is cut off.
    Kova_IntVector *big = own(Kova_IntVectorNew(200, 123456));
    EXPECT_EQ(strlen(Kova_IntVectorPrint(big, Kova_IntVectorBegin(big))), 511u);

    Kova_PtrVector *p = Kova_PtrVectorNew(2);
    Kova_PtrVectorPushBack(p, reinterpret_cast<void *>(0xABCDEF));
    Kova_PtrVectorPushBack(p, reinterpret_cast<void *>(0x10));
    EXPECT_STREQ(Kova_PtrVectorPrint(p, Kova_PtrVectorBegin(p)), "0: ABCDEF\n1: 10");
    Kova_PtrVectorDelete(p);
}

TEST_F(VectorTest, PointerVector)
{
    Kova_PtrVector *v = Kova_PtrVectorNew(0);
    int a, b, c;
    EXPECT_EQ(Kova_PtrVectorSetAdd(v, &b), 1);
    EXPECT_EQ(Kova_PtrVectorSetAdd(v, &a), 1);
    EXPECT_EQ(Kova_PtrVectorSetAdd(v, &b), 0);
    EXPECT_EQ(Kova_PtrVectorSize(v), 2);
    EXPECT_EQ(Kova_PtrVectorCapacity(v), 2);
    Kova_PtrVectorIter at = Kova_PtrVectorInsert(v, Kova_PtrVectorBegin(v), 1, nullptr);
    EXPECT_EQ(*at, nullptr);
    Kova_PtrVectorStore(v, 0, &c);
    EXPECT_EQ(Kova_PtrVectorFetch(v, 0), &c);
    EXPECT_EQ(Kova_PtrVectorFind(v, &a), Kova_PtrVectorBegin(v) + 2);
    Kova_PtrVector *d = Kova_PtrVectorDup(v);
    EXPECT_TRUE(Kova_PtrVectorEqual(v, d));
    Kova_PtrVectorSort(d);
    EXPECT_TRUE(Kova_PtrVectorSubsetOf(v, d));
    EXPECT_LE(Kova_PtrVectorFetch(d, 0), Kova_PtrVectorFetch(d, 1));
    Kova_PtrVectorErase(v, Kova_PtrVectorBegin(v), Kova_PtrVectorBegin(v) + 1);
    EXPECT_EQ(Kova_PtrVectorFront(v), &b);
    EXPECT_EQ(Kova_PtrVectorBack(v), &a);
    Kova_PtrVectorPopBack(v);
    EXPECT_EQ(Kova_PtrVectorSize(v), 1);
    Kova_PtrVectorDelete(v);
    Kova_PtrVectorDelete(d);
}

TEST_F(VectorDeathTest, MisuseEndsTheProcessNamingTheOperation)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    Kova_IntVector *v = make({1, 2, 3});
    Kova_IntVector *empty = make({});
    EXPECT_DEATH(Kova_IntVectorFetch(v, 3),
                 "Kova_IntVectorFetch: out of bounds access at offset \"3\"");
    EXPECT_DEATH(Kova_IntVectorStore(v, 5, 0),
                 "Kova_IntVectorStore: out of bounds access at offset \"5\"");
    EXPECT_DEATH(Kova_IntVectorExchange(v, 0, 4),
                 "Kova_IntVectorFetch: out of bounds access at offset \"4\"");
    EXPECT_DEATH(Kova_IntVectorBooleanMap(v, 2),
                 "Kova_IntVectorStore: out of bounds access at offset \"2\"");
    EXPECT_DEATH(Kova_IntVectorFront(empty), "Kova_IntVectorFront: access to empty vector");
    EXPECT_DEATH(Kova_IntVectorBack(empty), "Kova_IntVectorBack: access to empty vector");
    EXPECT_DEATH(Kova_IntVectorPopBack(empty), "Kova_IntVectorPopBack: access to empty vector");
    EXPECT_DEATH(Kova_IntVectorInsert(v, Kova_IntVectorEnd(v) + 1, 1, 0),
                 "Kova_IntVectorInsert: out of bounds access at offset \"4\"");
    EXPECT_DEATH(Kova_IntVectorErase(v, Kova_IntVectorBegin(v), Kova_IntVectorEnd(v) + 2),
                 "Kova_IntVectorErase: out of bounds access at offset \"5\"");
    EXPECT_DEATH(Kova_IntVectorOffsetOf(v, Kova_IntVectorEnd(v)),
                 "Kova_IntVectorOffsetOf: out of bounds access");
    EXPECT_DEATH(Kova_IntVectorCopy(v, Kova_IntVectorBegin(v), Kova_IntVectorEnd(v) + 1, empty,
                                    Kova_IntVectorBegin(empty)),
                 "Kova_IntVectorCopy: out of bounds access at source offset \"4\"");
    EXPECT_DEATH(Kova_IntVectorCopy(v, Kova_IntVectorBegin(v), Kova_IntVectorEnd(v), empty,
                                    Kova_IntVectorBegin(empty) + 1),
                 "Kova_IntVectorCopy: out of bounds access at dest offset \"1\"");
    Kova_PtrVector *p = Kova_PtrVectorNew(1);
    EXPECT_DEATH(Kova_PtrVectorFetch(p, 0),
                 "Kova_PtrVectorFetch: out of bounds access at offset \"0\"");
    EXPECT_DEATH(Kova_PtrVectorBack(p), "Kova_PtrVectorBack: access to empty vector");
    EXPECT_DEATH(Kova_PtrVectorErase(p, Kova_PtrVectorBegin(p), Kova_PtrVectorBegin(p) + 1),
                 "Kova_PtrVectorErase: out of bounds access at offset \"1\"");
    Kova_PtrVectorDelete(p);
}

} // namespace
