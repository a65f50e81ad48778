// The process heap is the C library's allocator; compacting it returns freed memory to the
// system.
#include "objects.h"

#include <malloc.h>

namespace {

char g_process_heap;  // its address is the heap's handle

HANDLE process_heap() { return &g_process_heap; }

}  // namespace

HANDLE WINAPI GetProcessHeap(void) { return process_heap(); }

DWORD WINAPI GetProcessHeaps(DWORD NumberOfHeaps, PHANDLE ProcessHeaps) {
  if (NumberOfHeaps >= 1 && ProcessHeaps) ProcessHeaps[0] = process_heap();
  return 1;
}

// Decision: the result is the allocator's free bytes after trimming (the C library does not
// report its largest free block), at least 1 so that success never reads as failure.
SIZE_T WINAPI HeapCompact(HANDLE hHeap, DWORD) {
  if (hHeap != process_heap()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  malloc_trim(0);
  struct mallinfo2 info = mallinfo2();
  return info.fordblks > 0 ? info.fordblks : 1;
}
