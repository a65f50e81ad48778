// The core's one container: a growable array of element pointers, kept in the order of a
// compare callback so that every lookup is a binary search.
//
// The list stores pointers only; it never copies, owns or releases the elements. It has no
// lock: each list is guarded by its owner. A list is either a zero-filled value whose owner
// sets `compare` and `increment` before the first insertion, or made by List_Create.
#ifndef SORVELA_SUPPORT_SORTED_LIST_H
#define SORVELA_SUPPORT_SORTED_LIST_H

struct SortedList {
  void **items;   // positions 0 .. count-1; null until the first growth
  int count;      // elements in use
  int limit;      // slots the array holds
  int increment;  // slots added when an insertion finds the array full
  // Negative when `element` sorts before `key`, 0 on a match, positive after. Null: unsorted.
  int (*compare)(const void *element, const void *key);
};

// A new heap list (release it with sor_free); a positive p_limit allocates that many slots.
SortedList *List_Create(int p_limit, int p_increment);
// Releases the array; compare and increment stay, so the list can be filled again.
void List_Destroy(SortedList *p_list);
// Binary search: true and the matching position, or false and the insertion position. Without
// a compare callback: false, and *p_index is left as it was.
bool List_GetIndex(SortedList *p_list, const void *p_value, int *p_index);
void *List_Find(SortedList *p_list, const void *p_value);
// Position of the very pointer p_value (identity, not the callback), or -1.
int List_IndexOf(SortedList *p_list, const void *p_value);
// False for a null element, a position outside 0..count, or a failed growth.
bool List_Insert(SortedList *p_list, void *p_value, int p_index);
// Inserts at the searched position (appends on an unsorted list).
bool List_InsertPtr(SortedList *list, void *p);
// False for a position outside 0..count-1.
bool List_Remove(SortedList *p_list, int index);
// Removes the element the search meets; its former position, or -1.
int List_RemovePtr(SortedList *list, const void *p);

#endif
