// SortedList against a std::vector kept in order, over random operation sequences with fixed
// seeds. Keys repeat and are often absent, and the growth step is small, so equal keys, misses,
// refused positions and every growth are all met many times.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "support/guarded_alloc.h"
#include "support/sorted_list.h"

namespace {

// Compares the values in the cells, not their addresses, so two different cells that both hold 7
// count as equal keys.
int CompareCells(const void *element, const void *key) {
  const int a = *static_cast<const int *>(element), b = *static_cast<const int *>(key);
  return a < b ? -1 : a > b ? 1 : 0;
}

// The model keeps the addresses of cells in the order the list should have. Each step applies one
// random operation to both sides, then compares them position by position. cells_ gets its size in
// the constructor and never changes it, so the stored addresses stay valid.
class SortedListModel {
 public:
  SortedListModel(unsigned seed, bool sorted) : random_(seed), sorted_(sorted) {
    list_.increment = 1 + int(random_() % 5);
    // Without a compare function the list is expected to append on insertion and to miss on each
    // lookup or removal by key.
    list_.compare = sorted ? CompareCells : nullptr;
    cells_.resize(400);
    // 400 cells share 64 values, so equal keys at different addresses are certain to occur.
    for (size_t i = 0; i < cells_.size(); ++i) cells_[i] = int(random_() % 64);
  }
  ~SortedListModel() { List_Destroy(&list_); }

  void Step() {
    int *cell = &cells_[random_() % cells_.size()];
    switch (random_() % 6) {
      case 0:
      case 1:
        Insert(cell);
        break;
      case 2:
        Remove();
        break;
      case 3:
        RemoveByKey(cell);
        break;
      case 4:
        Search(cell);
        break;
      case 5:
        // Looks for the address: another cell with the same value must not be reported.
        EXPECT_EQ(List_IndexOf(&list_, cell), Position(cell));
        break;
    }
    ExpectSameContent();
  }

 private:
  int Position(const int *cell) const {
    auto at = std::find(model_.begin(), model_.end(), cell);
    return at == model_.end() ? -1 : int(at - model_.begin());
  }
  // Only meaningful while model_ is in key order, so callers check sorted_ first. For keys 3, 5,
  // 5, 9 it gives 1 for key 5 and 3 for key 6, hence a further 5 may land at 1, 2 or 3.
  int LowerBound(int key) const {
    return int(std::lower_bound(model_.begin(), model_.end(), key, [](const int *c, int k) { return *c < k; }) -
               model_.begin());
  }
  bool HasKey(int key) const {
    return std::any_of(model_.begin(), model_.end(), [key](const int *c) { return *c == key; });
  }

  void Insert(int *cell) {
    if (Position(cell) >= 0) return;  // each cell at most once, so identities stay unique
    // With four elements the refused positions tried are -3 to -1 and 5 to 7; position 4 would be
    // a valid append.
    if (random_() % 4 == 0) {
      // Positions outside 0..count are refused and change nothing.
      const int bad = random_() % 2 ? -1 - int(random_() % 3) : list_.count + 1 + int(random_() % 3);
      EXPECT_FALSE(List_Insert(&list_, cell, bad));
      return;
    }
    const int before = list_.count;
    ASSERT_TRUE(List_InsertPtr(&list_, cell));
    ASSERT_EQ(list_.count, before + 1);
    // Among equal keys the list may place the new one anywhere in their run.
    const int at = List_IndexOf(&list_, cell);
    if (sorted_) {
      ASSERT_GE(at, LowerBound(*cell));
      ASSERT_LE(at, LowerBound(*cell + 1));
    } else {
      ASSERT_EQ(at, before);
    }
    // The model adopts the place the list chose, once it has passed the range check, so later
    // comparisons can demand exact positions.
    model_.insert(model_.begin() + at, cell);
  }

  void Remove() {
    // Four elements give -1 to 5, of which 0 to 3 are valid. The added 3 also keeps the divisor
    // above zero when the model is empty.
    const int index = int(random_() % (model_.size() + 3)) - 1;  // sometimes -1 or past the end
    const bool valid = index >= 0 && index < int(model_.size());
    EXPECT_EQ(List_Remove(&list_, index), valid);
    if (valid) model_.erase(model_.begin() + index);
  }

  // The cell serves only as a key and need not be in the list itself. Another cell of equal value
  // may go instead, so the model erases the position the list reports.
  void RemoveByKey(const int *cell) {
    const int removedAt = List_RemovePtr(&list_, cell);
    if (!sorted_ || !HasKey(*cell)) {
      EXPECT_EQ(removedAt, -1);
      return;
    }
    ASSERT_GE(removedAt, 0);
    ASSERT_LT(removedAt, int(model_.size()));
    EXPECT_EQ(*model_[removedAt], *cell);
    model_.erase(model_.begin() + removedAt);
  }

  void Search(const int *cell) {
    // -7 is no possible result, so finding it afterwards shows that an unsorted search left the
    // index untouched.
    int index = -7;
    const bool found = List_GetIndex(&list_, cell, &index);
    void *element = List_Find(&list_, cell);
    if (!sorted_) {
      EXPECT_FALSE(found);
      EXPECT_EQ(index, -7);
      EXPECT_EQ(element, nullptr);
      return;
    }
    EXPECT_EQ(found, HasKey(*cell));
    if (found) {
      EXPECT_EQ(*model_[index], *cell);
      ASSERT_NE(element, nullptr);
      EXPECT_EQ(*static_cast<int *>(element), *cell);
    } else {
      // On a miss the index must be the place where the key would be inserted.
      EXPECT_EQ(index, LowerBound(*cell));
      EXPECT_EQ(element, nullptr);
    }
  }

  void ExpectSameContent() {
    ASSERT_EQ(list_.count, int(model_.size()));
    ASSERT_LE(list_.count, list_.limit);
    // Compares addresses, which also catches a swap between cells of equal value.
    for (int i = 0; i < list_.count; ++i) ASSERT_EQ(list_.items[i], model_[i]) << "position " << i;
  }

  std::mt19937 random_;
  bool sorted_;
  SortedList list_ = {};
  std::vector<int> cells_;
  std::vector<int *> model_;
};

class SortedListModelTest : public ::testing::TestWithParam<bool> {};

TEST_P(SortedListModelTest, AgreesWithOrderedVector) {
  constexpr unsigned kSeeds = 40;
  constexpr int kSteps = 3000;
  for (unsigned seed = 1; seed <= kSeeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    SortedListModel model(seed, GetParam());
    // A fatal assertion leaves only the helper it is in, so the loop has to check for it before
    // the next step.
    for (int step = 0; step < kSteps && !HasFatalFailure(); ++step) model.Step();
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(SortedAndUnsorted, SortedListModelTest, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "Sorted" : "Unsorted"; });

}  // namespace
