// Critical sections: a futex-based recursive lock in the CRITICAL_SECTION fields, outside the
// dispatcher. LockCount is the futex word (0 free, 1 held, 2 held with sleepers), OwningThread
// the holder's thread id, RecursionCount the holder's depth. Uncontended: one CAS in, one
// exchange out.
#include "futex.h"
#include "objects.h"

namespace sorvela::platform {
namespace {

constexpr LONG kFree = 0;
constexpr LONG kHeld = 1;
constexpr LONG kContended = 2;

std::atomic_ref<LONG> word(CRITICAL_SECTION *cs) { return std::atomic_ref<LONG>(cs->LockCount); }

// The owner field is read by other threads to test "is it mine", so it is atomic too.
std::atomic_ref<HANDLE> owner(CRITICAL_SECTION *cs) { return std::atomic_ref<HANDLE>(cs->OwningThread); }

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

HANDLE as_owner(DWORD id) { return reinterpret_cast<HANDLE>(uintptr_t(id)); }

void take(CRITICAL_SECTION *cs, HANDLE me) {
  owner(cs).store(me, std::memory_order_relaxed);
  cs->RecursionCount = 1;
}

bool try_take(CRITICAL_SECTION *cs) {
  LONG expected = kFree;
  return word(cs).compare_exchange_strong(expected, kHeld, std::memory_order_acquire, std::memory_order_relaxed);
}

void init(CRITICAL_SECTION *cs, DWORD spin_count) {
  cs->DebugInfo = nullptr;
  cs->LockCount = kFree;
  cs->RecursionCount = 0;
  cs->OwningThread = nullptr;
  cs->LockSemaphore = nullptr;
  cs->SpinCount = spin_count;
}

}  // namespace
}  // namespace sorvela::platform

using namespace sorvela::platform;

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) { init(lpCriticalSection, 0); }

BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount) {
  init(lpCriticalSection, dwSpinCount);
  return TRUE;
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION cs) {
  HANDLE me = as_owner(current_thread_id());
  if (owner(cs).load(std::memory_order_relaxed) == me) {
    ++cs->RecursionCount;
    return;
  }
  if (try_take(cs)) return take(cs, me);
  for (ULONG_PTR spins = cs->SpinCount; spins > 0; --spins) {
    if (word(cs).load(std::memory_order_relaxed) == kFree && try_take(cs)) return take(cs, me);
    cpu_relax();
  }
  // Mark the lock contended; whoever leaves it then wakes one sleeper.
  while (word(cs).exchange(kContended, std::memory_order_acquire) != kFree)
    if (futex_wait(&cs->LockCount, uint32_t(kContended), nullptr)) let_deferred_signals_in();
  take(cs, me);
}

BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
  HANDLE me = as_owner(current_thread_id());
  if (owner(cs).load(std::memory_order_relaxed) == me) {
    ++cs->RecursionCount;
    return TRUE;
  }
  if (!try_take(cs)) return FALSE;
  take(cs, me);
  return TRUE;
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION cs) {
  if (--cs->RecursionCount > 0) return;
  owner(cs).store(nullptr, std::memory_order_relaxed);
  if (word(cs).exchange(kFree, std::memory_order_release) == kContended) futex_wake(&cs->LockCount, 1);
}

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  // Nothing is allocated; the fields are cleared so that a stale use is noticed.
  init(lpCriticalSection, 0);
}
