/*
 * Checks a growable array of pointers that keeps itself in order when given a compare function and
 * otherwise simply appends. The fixture tests start from a sorted list, usually filled with 10 to
 * 50, and look at the array, the count and the recorded search path directly. The plain tests set
 * up their own lists to cover the unsorted mode, growth, refusal to grow and teardown. Elements
 * are ints owned by the tests, so the list only ever holds their addresses.
 */
#include "support/sorted_list.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "support/guarded_alloc.h"

namespace {

// Elements and keys are pointers to ints; the probes are recorded to check the search path.
std::vector<int> probes;

// Records the element, not the key, so probes lists the stored values in the order the search
// visited them. The sign says where the element lies relative to the key: 30 against key 35 gives
// -1, and the search moves right.
int CompareInts(const void *element, const void *key) {
  const int e = *static_cast<const int *>(element);
  const int k = *static_cast<const int *>(key);
  probes.push_back(e);
  return e < k ? -1 : e > k ? 1 : 0;
}

struct IntList : testing::Test {
  SortedList list{};
  int values[5] = {10, 20, 30, 40, 50};

  void SetUp() override {
    list.compare = CompareInts;
    // Five elements with an increment of 4 make Fill grow the array once, from 4 slots to 8.
    list.increment = 4;
    probes.clear();
  }
  void TearDown() override { List_Destroy(&list); }

  void Fill() {
    for (int &v : values) ASSERT_TRUE(List_InsertPtr(&list, &v));
    // The insertions search too, so their probes are dropped before a test looks at its own.
    probes.clear();
  }
  std::vector<int> Contents() const {
    std::vector<int> out;
    for (int i = 0; i < list.count; i++) out.push_back(*static_cast<int *>(list.items[i]));
    return out;
  }
};

TEST_F(IntList, BinarySearchReportsMatchOrInsertionPosition) {
  Fill();
  struct Case {
    int key;
    bool found;
    int index;
    std::vector<int> probed;
  } cases[] = {
      {35, false, 3, {30, 40}},      // right of 30, left of 40
      {10, true, 0, {30, 10}},       // found on the second probe
      {5, false, 0, {30, 10}},       // before every element
      {55, false, 5, {30, 40, 50}},  // after every element: count
      {50, true, 4, {30, 40, 50}},
  };
  for (const Case &c : cases) {
    probes.clear();
    // No search can yield -7, so an index left unwritten would show.
    int index = -7;
    EXPECT_EQ(List_GetIndex(&list, &c.key, &index), c.found) << c.key;
    EXPECT_EQ(index, c.index) << c.key;
    EXPECT_EQ(probes, c.probed) << c.key;
  }
}

TEST_F(IntList, EmptySortedList) {
  int key = 3;
  int index = -7;
  EXPECT_FALSE(List_GetIndex(&list, &key, &index));
  // A sorted list reports an insertion position even when empty, unlike an unsorted one, which
  // leaves the index alone.
  EXPECT_EQ(index, 0);
  EXPECT_EQ(List_Find(&list, &key), nullptr);
  EXPECT_EQ(List_IndexOf(&list, &key), -1);
  EXPECT_EQ(List_RemovePtr(&list, &key), -1);
  EXPECT_TRUE(List_InsertPtr(&list, &key));
  EXPECT_EQ(list.items[0], &key);
}

TEST_F(IntList, InsertPtrKeepsOrderAndFindReturnsTheStoredElement) {
  int unordered[] = {40, 10, 50, 30, 20};
  for (int &v : unordered) List_InsertPtr(&list, &v);
  EXPECT_EQ(Contents(), (std::vector<int>{10, 20, 30, 40, 50}));
  int key = 30;
  EXPECT_EQ(List_Find(&list, &key), &unordered[3]);
}

// The first probe meets the stored 30 at index 2; the twin takes that index and the older element
// moves to 3.
TEST_F(IntList, DuplicateGoesInFrontOfTheMatchedElement) {
  Fill();
  int twin = 30;
  ASSERT_TRUE(List_InsertPtr(&list, &twin));
  EXPECT_EQ(list.items[2], &twin);
  EXPECT_EQ(list.items[3], &values[2]);
  EXPECT_EQ(list.count, 6);
}

TEST_F(IntList, IndexOfMatchesIdentityOnly) {
  Fill();
  int lookalike = 30;
  EXPECT_EQ(List_IndexOf(&list, &lookalike), -1);
  EXPECT_EQ(List_IndexOf(&list, &values[2]), 2);
}

TEST_F(IntList, InsertRefusesBadPositionsAndNullElements) {
  Fill();
  int extra = 99;
  EXPECT_FALSE(List_Insert(&list, &extra, list.count + 1));
  EXPECT_FALSE(List_Insert(&list, &extra, -1));
  EXPECT_FALSE(List_Insert(&list, nullptr, 0));
  EXPECT_EQ(Contents(), (std::vector<int>{10, 20, 30, 40, 50}));
  EXPECT_TRUE(List_Insert(&list, &extra, list.count));  // at count: appends
  EXPECT_EQ(Contents(), (std::vector<int>{10, 20, 30, 40, 50, 99}));
  EXPECT_TRUE(List_Insert(&list, &extra, 0));  // the caller picks the place, order unchecked
  EXPECT_EQ(Contents(), (std::vector<int>{99, 10, 20, 30, 40, 50, 99}));
}

TEST_F(IntList, RemoveShiftsTheTailAndRefusesBadPositions) {
  Fill();
  EXPECT_FALSE(List_Remove(&list, list.count));
  EXPECT_FALSE(List_Remove(&list, -1));
  EXPECT_TRUE(List_Remove(&list, 1));
  EXPECT_EQ(Contents(), (std::vector<int>{10, 30, 40, 50}));
  // Count is now 4, so this reads a slot past the last element but still inside the array.
  EXPECT_EQ(list.items[4], nullptr);  // the slot freed at the end
  EXPECT_TRUE(List_Remove(&list, 3));
  EXPECT_EQ(Contents(), (std::vector<int>{10, 30, 40}));
}

TEST_F(IntList, RemovePtrRemovesTheElementTheSearchMet) {
  Fill();
  int key = 40;
  // The key is a separate int equal to 40: removal goes by compare, whereas List_IndexOf wants the
  // very same pointer.
  EXPECT_EQ(List_RemovePtr(&list, &key), 3);
  EXPECT_EQ(Contents(), (std::vector<int>{10, 20, 30, 50}));
  EXPECT_EQ(List_RemovePtr(&list, &key), -1);
  EXPECT_EQ(list.count, 4);
}

// Without a compare function there is no order to search by, so even a stored pointer is not
// found; only List_IndexOf, which goes by identity, still works.
TEST(SortedList, UnsortedListAppendsAndFindsNothing) {
  SortedList list{};
  list.increment = 2;
  int a = 3, b = 1, c = 2;
  for (int *p : {&a, &b, &c}) ASSERT_TRUE(List_InsertPtr(&list, p));
  EXPECT_EQ(list.items[0], &a);
  EXPECT_EQ(list.items[1], &b);
  EXPECT_EQ(list.items[2], &c);
  int index = 42;
  EXPECT_FALSE(List_GetIndex(&list, &b, &index));
  EXPECT_EQ(index, 42);  // left as it was
  EXPECT_EQ(List_Find(&list, &b), nullptr);
  EXPECT_EQ(List_RemovePtr(&list, &b), -1);
  EXPECT_EQ(list.count, 3);
  EXPECT_EQ(List_IndexOf(&list, &c), 2);
  List_Destroy(&list);
}

TEST(SortedList, GrowsLinearlyByTheIncrementAndKeepsItsElements) {
  SortedList list{};
  list.increment = 100;
  std::vector<int> values(201);
  for (int i = 0; i < 201; i++) {
    values[i] = i;
    ASSERT_TRUE(List_Insert(&list, &values[i], list.count));
    // The limit moves only when a full array gets one more: insertion 100 leaves it at 100, 101
    // makes it 200, and 201 makes it 300.
    EXPECT_EQ(list.limit, (i / 100 + 1) * 100) << "after insertion " << i + 1;
  }
  for (int i = 0; i < 201; i++) ASSERT_EQ(list.items[i], &values[i]);
  List_Destroy(&list);
}

TEST(SortedList, DestroyEmptiesButKeepsCompareAndIncrement) {
  SortedList list{};
  list.compare = CompareInts;
  list.increment = 3;
  int a = 1, b = 2;
  List_InsertPtr(&list, &a);
  List_Destroy(&list);
  EXPECT_EQ(list.items, nullptr);
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(list.limit, 0);
  EXPECT_EQ(list.compare, &CompareInts);
  EXPECT_EQ(list.increment, 3);
  EXPECT_TRUE(List_InsertPtr(&list, &b));
  EXPECT_EQ(list.limit, 3);
  List_Destroy(&list);
  List_Destroy(nullptr);  // a null list is ignored
}

// In the last case the new limit would be 2 + 536870911 = 536870913 slots. With 8-byte pointers
// that is 4294967304 bytes, which cut to 32 bits would be just 8, so the growth must be refused,
// not wrapped.
TEST(SortedList, FullListThatCannotGrowRefusesAndKeepsItsArray) {
  struct Case {
    const char *what;
    int limit;
    int increment;
  } cases[] = {
      {"increment 0", 2, 0},
      {"negative increment", 2, -5},
      {"growth beyond the allocator's size", 2, INT32_MAX / 4},
  };
  for (const Case &c : cases) {
    SortedList *list = List_Create(c.limit, c.increment);
    ASSERT_NE(list, nullptr) << c.what;
    int a = 1, b = 2, extra = 3;
    EXPECT_TRUE(List_Insert(list, &a, 0)) << c.what;  // the created slots need no growth
    EXPECT_TRUE(List_Insert(list, &b, 1)) << c.what;
    void **items = list->items;
    EXPECT_FALSE(List_Insert(list, &extra, 2)) << c.what;
    EXPECT_EQ(list->items, items) << c.what;
    EXPECT_EQ(list->count, 2) << c.what;
    EXPECT_EQ(list->limit, 2) << c.what;
    EXPECT_EQ(list->items[1], &b) << c.what;
    // List_Destroy releases the array but not the list object that List_Create allocated, which
    // therefore goes separately and last.
    List_Destroy(list);
    sor_free(list);
  }
}

TEST(SortedList, CreateWithoutLimitAllocatesNothing) {
  SortedList *list = List_Create(0, 8);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->items, nullptr);
  EXPECT_EQ(list->compare, nullptr);
  EXPECT_EQ(list->count, 0);
  EXPECT_EQ(list->increment, 8);
  int a = 0;
  EXPECT_TRUE(List_InsertPtr(list, &a));
  EXPECT_EQ(list->limit, 8);
  List_Destroy(list);
  sor_free(list);
}

}  // namespace
