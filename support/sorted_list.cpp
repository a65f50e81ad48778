/*
 * Keeps an array of element pointers in order by binary search. One search supplies both the match
 * and, on a miss, the place to insert, so find, insert and remove by key all build on it.
 * Insertion by position does not check the order, so a wrong position breaks later searches.
 */
#include "support/sorted_list.h"

#include <cstdint>
#include <cstring>

#include "support/guarded_alloc.h"

namespace {

// Resizes the array to `slots` element pointers; false (array kept) when that is impossible.
bool ResizeItems(SortedList *list, int slots) {
  // The product is formed in 64 bits because the allocator is passed a 32-bit size. With 8-byte
  // pointers, 536870912 slots need 4294967296 bytes, one more than fits, and are refused.
  const uint64_t bytes = uint64_t(slots) * sizeof(void *);
  if (bytes > UINT32_MAX) return false;
  void **items = static_cast<void **>(sor_realloc(list->items, uint32_t(bytes)));
  if (!items) return false;
  list->items = items;
  list->limit = slots;
  return true;
}

}  // namespace

SortedList *List_Create(int p_limit, int p_increment) {
  SortedList *list = static_cast<SortedList *>(sor_calloc(sizeof(SortedList)));
  if (!list) return nullptr;
  list->increment = p_increment;
  // A positive limit is allocated at once, so that the array always holds `limit` slots.
  if (p_limit > 0 && !ResizeItems(list, p_limit)) {
    sor_free(list);
    return nullptr;
  }
  return list;
}

void List_Destroy(SortedList *p_list) {
  if (!p_list) return;
  if (p_list->items) {
    sor_free(p_list->items);
    p_list->items = nullptr;
  }
  p_list->limit = 0;
  p_list->count = 0;
}

// Among elements that compare equal, the match is whichever one the halving meets first, not
// necessarily the first in the array.
bool List_GetIndex(SortedList *p_list, const void *p_value, int *p_index) {
  if (!p_list->compare) return false;
  int low = 0;
  int high = p_list->count - 1;
  while (low <= high) {
    const int mid = low + (high - low) / 2;
    const int order = p_list->compare(p_list->items[mid], p_value);
    if (order == 0) {
      *p_index = mid;
      return true;
    }
    if (order < 0)
      low = mid + 1;
    else
      high = mid - 1;
  }
  *p_index = low;
  // Here `low` is the first position whose element sorts after the value. Searching 10, 20, 30 for
  // 25 probes 20, then 30, and ends with 2; an empty list gives 0.
  return false;
}

void *List_Find(SortedList *p_list, const void *p_value) {
  int index;
  return List_GetIndex(p_list, p_value, &index) ? p_list->items[index] : nullptr;
}

int List_IndexOf(SortedList *p_list, const void *p_value) {
  // A linear scan needs no order, so it also works without a compare callback.
  for (int i = 0; i < p_list->count; i++)
    if (p_list->items[i] == p_value) return i;
  return -1;
}

bool List_Insert(SortedList *p_list, void *p_value, int p_index) {
  if (!p_value || p_index < 0 || p_index > p_list->count) return false;
  // A full list that cannot grow (increment 0 or below, or no memory) refuses the element.
  if (p_list->count == p_list->limit && (p_list->increment <= 0 || p_list->limit > INT32_MAX - p_list->increment ||
                                         !ResizeItems(p_list, p_list->limit + p_list->increment)))
    return false;
  if (p_index < p_list->count)
    memmove(&p_list->items[p_index + 1], &p_list->items[p_index], size_t(p_list->count - p_index) * sizeof(void *));
  p_list->count++;
  p_list->items[p_index] = p_value;
  return true;
}

bool List_InsertPtr(SortedList *list, void *p) {
  // Preset to the end because the search leaves it untouched on an unsorted list. A duplicate is
  // not refused: it goes in just before the match found.
  int position = list->count;
  List_GetIndex(list, p, &position);
  return List_Insert(list, p, position);
}

bool List_Remove(SortedList *p_list, int index) {
  if (index < 0 || index >= p_list->count) return false;
  p_list->count--;
  if (index < p_list->count) {
    // The count is already lowered: removing index 1 of 4 moves two pointers, then clears slot 3.
    memmove(&p_list->items[index], &p_list->items[index + 1], size_t(p_list->count - index) * sizeof(void *));
    p_list->items[p_list->count] = nullptr;
  }
  return true;
}

int List_RemovePtr(SortedList *list, const void *p) {
  // A miss overwrites this with an insertion position, hence the reset below.
  int position = -1;
  if (List_GetIndex(list, p, &position))
    List_Remove(list, position);
  else
    position = -1;
  return position;
}
