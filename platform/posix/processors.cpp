// The processors the process may run on, as Win32 masks. The process's mask is its main
// thread's affinity, which every thread inherits when it starts.
#include "objects.h"

#include <errno.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>

using namespace sorvela::platform;

namespace {

constexpr int kMaskBits = int(sizeof(DWORD_PTR) * 8);
constexpr int kMostProcessors = 1 << 20;

// Bit i of the mask: processor first + i of the set.
DWORD_PTR mask_from(const cpu_set_t *set, size_t size, int first) {
  DWORD_PTR mask = 0;
  for (int i = 0; i < kMaskBits; ++i)
    if (CPU_ISSET_S(first + i, size, set)) mask |= DWORD_PTR(1) << i;
  return mask;
}

}  // namespace

// On a machine of more processors than a mask holds, both masks are of the group of 64 that
// holds the lowest processor the process may use, as for a process of one processor group on
// Windows.
BOOL WINAPI GetProcessAffinityMask(HANDLE hProcess, PDWORD_PTR lpProcessAffinityMask, PDWORD_PTR lpSystemAffinityMask) {
  if (hProcess != GetCurrentProcess()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!lpProcessAffinityMask || !lpSystemAffinityMask) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const long configured = std::max(sysconf(_SC_NPROCESSORS_CONF), 1L);
  ForcedEndDeferral deferral;  // across the set's allocation
  // The kernel refuses a set smaller than its own, which may hold more than the configured count.
  for (int room = int(std::min<long>(configured, kMostProcessors));; room *= 2) {
    cpu_set_t *set = CPU_ALLOC(room);
    if (!set) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return FALSE;
    }
    const size_t size = CPU_ALLOC_SIZE(room);
    CPU_ZERO_S(size, set);
    if (sched_getaffinity(getpid(), size, set) == 0) {
      int first = 0;
      while (first < room && !CPU_ISSET_S(first, size, set)) ++first;
      first -= first % kMaskBits;
      *lpProcessAffinityMask = mask_from(set, size, first);
      CPU_FREE(set);
      const long inGroup = std::min<long>(configured - first, kMaskBits);
      *lpSystemAffinityMask = inGroup >= kMaskBits ? ~DWORD_PTR(0) : (DWORD_PTR(1) << std::max(inGroup, 1L)) - 1;
      return TRUE;
    }
    const int error = errno;
    CPU_FREE(set);
    if (error != EINVAL || room >= kMostProcessors) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
  }
}
