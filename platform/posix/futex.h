// Raw futex calls: every sleep of the layer is one of these on a 32-bit word.
#pragma once

#include <errno.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>

namespace sorvela::platform {

// Sleeps while *word == expected, at most `rel` (null: no limit). Returns early on a wake,
// a changed word or a signal (then it returns true); the caller always re-checks its condition.
// The sleep is always timed, because only a timed futex wait returns EINTR after a signal
// handler installed with SA_RESTART: ThreadSanitizer defers signals until the thread enters
// an intercepted call, and a thread that slept on would never get them (a process's SIGTERM,
// for one). An unlimited sleep is a chain of hour-long ones.
inline bool futex_wait(void *word, uint32_t expected, const timespec *rel) {
  static constexpr timespec kHour{3600, 0};
  return syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, rel ? rel : &kHour, nullptr, 0) == -1 && errno == EINTR;
}

inline void futex_wake(void *word, int count) {
  syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

}  // namespace sorvela::platform
