// Integer and pointer vectors: growth, element access, set operations,
// complement, printing, and the panics on misuse.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kova_test_support.h"
#include "kova_vector.h"

namespace
{

// Tests the integer and pointer vectors through their public operations. These are growth and
// reserve, insert, erase and copy by iterator, search and set algebra, complement, bounded
// printing, and the process-ending checks on bad offsets. The fixture records each vector created
// through make or own and deletes it in TearDown. This lets tests build vectors inline inside
// expressions. contents copies elements into a std::vector so that results compare against
// literals.
class VectorTest : public ::testing::Test
{
protected:
    void SetUp() override { KovaTestInterp(); }
    // Only vectors passed through own are deleted here; the pointer vectors are deleted by their
    // tests.
    void TearDown() override
    {
        for (Kova_IntVector *v : owned_) {
            delete v;
        }
    }
    Kova_IntVector *make(std::initializer_list<int> values)
    {
        // Starting at capacity zero makes every pushBack go through the growth path.
        Kova_IntVector *v = Kova_IntVector::withCapacity(0);
        for (int x : values) {
            v->pushBack(x);
        }
        return own(v);
    }
    Kova_IntVector *own(Kova_IntVector *v)
    {
        owned_.push_back(v);
        return v;
    }
    // Iterates begin to end so a failed comparison prints both element lists.
    static std::vector<int> contents(Kova_IntVector *v)
    {
        return std::vector<int>(v->begin(), v->end());
    }

private:
    std::vector<Kova_IntVector *> owned_;
};

using VectorDeathTest = VectorTest;

TEST_F(VectorTest, PushBackGrowsByHalfPlusOne)
{
    Kova_IntVector *v = own(Kova_IntVector::withCapacity(0));
    std::vector<int> capacities;
    for (int i = 0; i < 7; ++i) {
        v->pushBack(i);
        capacities.push_back(v->capacity());
    }
    // New capacity is old + old/2 + 1: 0→1, 1→2, 2→4, 4→7, and then 7→11 on the eighth push.
    EXPECT_EQ(capacities, (std::vector<int>{1, 2, 4, 4, 7, 7, 7}));
    v->pushBack(7);
    EXPECT_EQ(v->capacity(), 11);
    EXPECT_EQ(contents(v), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(VectorTest, ConstructorsAndReserve)
{
    Kova_IntVector *v = own(Kova_IntVector::filled(3, 9));
    EXPECT_EQ(contents(v), (std::vector<int>{9, 9, 9}));
    EXPECT_EQ(v->capacity(), 3);
    // reserve never shrinks. Asking for 2 keeps 3, and asking for 10 grows to exactly 10 while
    // keeping the elements.
    v->reserve(2);
    EXPECT_EQ(v->capacity(), 3);
    v->reserve(10);
    EXPECT_EQ(v->capacity(), 10);
    EXPECT_EQ(contents(v), (std::vector<int>{9, 9, 9}));
    // The copy is sized to the element count of 3, not to the source's capacity of 10.
    Kova_IntVector *d = own(v->dup());
    EXPECT_EQ(d->capacity(), 3);
    EXPECT_TRUE(v->equals(d));
    // Writes start, start+1, … over the current size, here 5, 6, 7.
    v->fillConsecutive(5);
    EXPECT_EQ(contents(v), (std::vector<int>{5, 6, 7}));
    v->exchange(0, 2);
    EXPECT_EQ(contents(v), (std::vector<int>{7, 6, 5}));
    delete static_cast<Kova_IntVector *>(nullptr);
}

TEST_F(VectorTest, InsertEraseAndCopy)
{
    Kova_IntVector *v = make({1, 2, 3});
    // Returns an iterator to the first inserted slot, here offset 3, just after the original
    // elements.
    Kova_IntVectorIter at = v->insert(v->end(), 2, 8);
    EXPECT_EQ(v->offsetOf(at), 3);
    EXPECT_EQ(contents(v), (std::vector<int>{1, 2, 3, 8, 8}));
    // Inserting zero copies changes nothing and returns the position it was given.
    at = v->insert(v->begin() + 1, 0, 5);
    EXPECT_EQ(at, v->begin() + 1);
    EXPECT_EQ(v->size(), 5);
    at = v->insert(v->begin(), 1, 0);
    EXPECT_EQ(contents(v), (std::vector<int>{0, 1, 2, 3, 8, 8}));
    // Removes the range [1, 3), the values 1 and 2, and returns an iterator to the element that
    // followed, 3.
    at = v->erase(v->begin() + 1, v->begin() + 3);
    EXPECT_EQ(contents(v), (std::vector<int>{0, 3, 8, 8}));
    EXPECT_EQ(*at, 3);

    Kova_IntVector *dst = make({100, 200});
    // copyTo inserts the range before the destination position rather than overwriting, so 0 and 3
    // land between 100 and 200. The returned iterator marks the first copied element.
    at = v->copyTo(v->begin(), v->begin() + 2, dst, dst->begin() + 1);
    EXPECT_EQ(contents(dst), (std::vector<int>{100, 0, 3, 200}));
    EXPECT_EQ(dst->offsetOf(at), 1);
    // Copying a vector into itself reads the elements before moving them.
    at = dst->copyTo(dst->begin(), dst->end(), dst, dst->begin());
    EXPECT_EQ(contents(dst), (std::vector<int>{100, 0, 3, 200, 100, 0, 3, 200}));
    dst->popBack();
    EXPECT_EQ(dst->back(), 3);
    EXPECT_EQ(dst->front(), 100);
}

TEST_F(VectorTest, SearchAndSetOperations)
{
    Kova_IntVector *empty = make({});
    EXPECT_EQ(empty->indexOf(1), -1);
    EXPECT_EQ(empty->find(1), empty->end());

    Kova_IntVector *v = make({4, 7, 4});
    EXPECT_EQ(v->indexOf(4), 0);
    EXPECT_EQ(v->find(7), v->begin() + 1);
    // setAdd returns 0 without changing the vector when the value is present, and returns 1 after
    // appending a new value. Duplicates already held are left alone.
    EXPECT_EQ(v->setAdd(7), 0);
    EXPECT_EQ(contents(v), (std::vector<int>{4, 7, 4}));
    EXPECT_EQ(v->setAdd(9), 1);
    EXPECT_EQ(contents(v), (std::vector<int>{4, 7, 4, 9}));

    // Keeps every left-side element found in the right side, duplicates included, in left order.
    EXPECT_EQ(contents(own(make({2, 2, 5})->intersect(make({5, 2})))), (std::vector<int>{2, 2, 5}));
    EXPECT_EQ(contents(own(make({1, 2, 3})->minus(make({2})))), (std::vector<int>{1, 3}));
    // equals compares position by position, so the same values in another order are unequal.
    EXPECT_FALSE(make({1, 2})->equals(make({2, 1})));
    EXPECT_FALSE(make({1, 2})->equals(make({1, 2, 3})));
    // subsetOf ignores order.
    EXPECT_TRUE(make({2, 1})->subsetOf(make({1, 2, 3})));
    EXPECT_TRUE(empty->subsetOf(make({1})));
    EXPECT_FALSE(make({4})->subsetOf(make({1, 2})));
    EXPECT_TRUE(make({1, 2})->containsAny(make({5, 2})));
    EXPECT_FALSE(make({1, 2})->containsAny(empty));

    Kova_IntVector *map = own(make({0, 3})->booleanMap(5));
    // booleanMap(5) yields five flags, with 1 at each offset the vector lists: {0, 3} gives
    // 1,0,0,1,0.
    EXPECT_EQ(contents(map), (std::vector<int>{1, 0, 0, 1, 0}));
    Kova_IntVector *s = make({3, 1, 2, 1});
    s->sort();
    EXPECT_EQ(contents(s), (std::vector<int>{1, 1, 2, 3}));
}

TEST_F(VectorTest, SetComplement)
{
    EXPECT_EQ(contents(own(make({})->setComplement(4))), (std::vector<int>{0, 1, 2, 3}));
    Kova_IntVector *v = make({3, 0});
    // Lists, in ascending order, the values in 0..n-1 that are absent from the vector; the source
    // is not changed.
    EXPECT_EQ(contents(own(v->setComplement(5))), (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(contents(v), (std::vector<int>{0, 3}));
    EXPECT_EQ(contents(own(make({0, 1})->setComplement(2))), (std::vector<int>{}));
}

TEST_F(VectorTest, Print)
{
    Kova_IntVector *v = make({7, 9});
    // Prints from the given iterator to the end as "offset: value" lines joined by newlines.
    // Starting at end() gives an empty string.
    EXPECT_STREQ(v->print(v->begin() + 1), "1: 9");
    EXPECT_STREQ(v->print(v->begin()), "0: 7\n1: 9");
    EXPECT_STREQ(v->print(v->end()), "");
    // Text beyond the 512-byte buffer is cut off.
    Kova_IntVector *big = own(Kova_IntVector::filled(200, 123456));
    // 200 entries of "n: 123456" overflow the buffer, so the text stops at 511 characters, which
    // leaves room for the terminator.
    EXPECT_EQ(strlen(big->print(big->begin())), 511u);

    Kova_PtrVector *p = Kova_PtrVector::withCapacity(2);
    p->pushBack(reinterpret_cast<void *>(0xABCDEF));
    p->pushBack(reinterpret_cast<void *>(0x10));
    // Pointers print as uppercase hex without a prefix or zero padding.
    EXPECT_STREQ(p->print(p->begin()), "0: ABCDEF\n1: 10");
    delete p;
}

TEST_F(VectorTest, HeldByValueStartsWithoutStorage)
{
    // As a relvar's undo log is held: no block until the first element, and
    // copying nothing into it or out of it leaves it so.
    Kova_IntVector log;
    EXPECT_EQ(log.data(), nullptr);
    EXPECT_EQ(log.capacity(), 0);
    Kova_IntVector *none = make({});
    EXPECT_EQ(none->copyTo(none->begin(), none->end(), &log, log.end()), log.end());
    EXPECT_EQ(log.copyTo(log.begin(), log.end(), none, none->end()), none->end());
    EXPECT_EQ(log.data(), nullptr);
    log.pushBack(4);
    Kova_IntVector *rest = make({5, 6});
    rest->copyTo(rest->begin(), rest->end(), &log, log.end());
    EXPECT_EQ(contents(&log), (std::vector<int>{4, 5, 6}));
    log.clear();
    EXPECT_TRUE(log.empty());
    // clear drops the elements but keeps the block, so capacity stays at 3 or more.
    EXPECT_GE(log.capacity(), 3);
}

TEST_F(VectorTest, PointerVector)
{
    Kova_PtrVector *v = Kova_PtrVector::withCapacity(0);
    int a, b, c;
    EXPECT_EQ(v->setAdd(&b), 1);
    EXPECT_EQ(v->setAdd(&a), 1);
    EXPECT_EQ(v->setAdd(&b), 0);
    EXPECT_EQ(v->size(), 2);
    // Two pushes from capacity 0 grow it 0→1→2.
    EXPECT_EQ(v->capacity(), 2);
    // Shifts the contents to {nullptr, &b, &a}; store then replaces offset 0 with &c.
    Kova_PtrVectorIter at = v->insert(v->begin(), 1, nullptr);
    EXPECT_EQ(*at, nullptr);
    v->store(0, &c);
    EXPECT_EQ(v->fetch(0), &c);
    EXPECT_EQ(v->find(&a), v->begin() + 2);
    Kova_PtrVector *d = v->dup();
    EXPECT_TRUE(v->equals(d));
    // Sorting by address changes the order but not the membership, so subsetOf still holds.
    d->sort();
    EXPECT_TRUE(v->subsetOf(d));
    EXPECT_LE(d->fetch(0), d->fetch(1));
    v->erase(v->begin(), v->begin() + 1);
    EXPECT_EQ(v->front(), &b);
    EXPECT_EQ(v->back(), &a);
    v->popBack();
    EXPECT_EQ(v->size(), 1);
    delete v;
    delete d;
}

TEST_F(VectorDeathTest, MisuseEndsTheProcessNamingTheOperation)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    Kova_IntVector *v = make({1, 2, 3});
    Kova_IntVector *empty = make({});
    EXPECT_DEATH(v->fetch(3), "Kova_Vector::fetch: out of bounds access at offset \"3\"");
    EXPECT_DEATH(v->store(5, 0), "Kova_Vector::store: out of bounds access at offset \"5\"");
    // exchange fails inside its fetch of offset 4, so the message names fetch.
    EXPECT_DEATH(v->exchange(0, 4), "Kova_Vector::fetch: out of bounds access at offset \"4\"");
    // Building a map of size 2 from {1, 2, 3}, the value 2 is the first that does not fit.
    EXPECT_DEATH(v->booleanMap(2), "Kova_Vector::store: out of bounds access at offset \"2\"");
    EXPECT_DEATH(empty->front(), "Kova_Vector::front: access to empty vector");
    EXPECT_DEATH(empty->back(), "Kova_Vector::back: access to empty vector");
    EXPECT_DEATH(empty->popBack(), "Kova_Vector::popBack: access to empty vector");
    // end() itself is a valid insert position; one past it is offset 4 here.
    EXPECT_DEATH(v->insert(v->end() + 1, 1, 0),
                 "Kova_Vector::insert: out of bounds access at offset \"4\"");
    // The reported offset is the range's end, 5, for a 3-element vector.
    EXPECT_DEATH(v->erase(v->begin(), v->end() + 2),
                 "Kova_Vector::erase: out of bounds access at offset \"5\"");
    // offsetOf rejects end() even though insert accepts it, and its message gives no offset.
    EXPECT_DEATH(v->offsetOf(v->end()), "Kova_Vector::offsetOf: out of bounds access");
    EXPECT_DEATH(v->copyTo(v->begin(), v->end() + 1, empty, empty->begin()),
                 "Kova_Vector::copyTo: out of bounds access at source offset \"4\"");
    // copyTo checks the source range and the destination position separately, and names which one
    // failed.
    EXPECT_DEATH(v->copyTo(v->begin(), v->end(), empty, empty->begin() + 1),
                 "Kova_Vector::copyTo: out of bounds access at dest offset \"1\"");
    Kova_PtrVector *p = Kova_PtrVector::withCapacity(1);
    // Capacity is 1 but size is 0; bounds follow the size, so offset 0 fails.
    EXPECT_DEATH(p->fetch(0), "Kova_Vector::fetch: out of bounds access at offset \"0\"");
    EXPECT_DEATH(p->back(), "Kova_Vector::back: access to empty vector");
    EXPECT_DEATH(p->erase(p->begin(), p->begin() + 1),
                 "Kova_Vector::erase: out of bounds access at offset \"1\"");
    delete p;
}

} // namespace
