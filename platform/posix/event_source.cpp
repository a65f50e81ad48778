// The calling thread's outside event source and its turns inside the message-aware waits.
#include "event_source_turn.h"

#include "objects.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <new>

namespace sorvela::platform {

namespace {

// Set and read by its own thread only.
thread_local SOR_EVENT_SOURCE t_source __attribute__((tls_model("initial-exec"))) = {};

// Testing prepare alone is enough: SorSetThreadEventSource stores either a source with all three
// callbacks or an empty one.
bool has_source(const SOR_EVENT_SOURCE &s) { return s.prepare != nullptr; }

}  // namespace

int thread_wake_fd(ThreadRecord *self) {
  {
    // The field is read and set under the lock, but the descriptor is made between the two guarded
    // parts, so no system call for it runs with the lock held. A failure stores nothing, and a
    // later call tries again.
    DispatcherGuard guard;
    if (self->wake_fd >= 0) return self->wake_fd;
  }
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return -1;
  DispatcherGuard guard;
  self->wake_fd = fd;  // only this thread sets it, so no other made one meanwhile
  return fd;
}

SourceTurn::~SourceTurn() {
  if (!more_.empty()) {
    // Freeing with the forced end deferred keeps the thread from being parked inside the
    // allocator.
    ForcedEndDeferral deferral;
    std::vector<pollfd>().swap(more_);
  }
}

bool SourceTurn::ThreadHasSource() { return has_source(t_source); }

bool SourceTurn::Reserve(int count) {
  if (count <= capacity_) return true;
  ForcedEndDeferral deferral;
  try {
    // One extra entry keeps slot 0 for the wake-up descriptor: a count of 20 makes 21 entries. If
    // resize throws, fds_ and capacity_ still describe the old buffer.
    more_.resize(static_cast<size_t>(count) + 1);
  } catch (const std::bad_alloc &) {
    return false;
  }
  fds_ = more_.data();
  capacity_ = count;
  return true;
}

bool SourceTurn::Prepare() {
  // The turn works on a copy, so a callback that replaces the thread's source does not change
  // which one is checked and dispatched.
  source_ = t_source;
  if (!has_source(source_)) return false;
  // With room for 15, a prepare that needs 20 is run again after Reserve, because the new buffer
  // does not hold what it wrote before.
  for (;;) {
    int timeout = -1;
    const int needed = source_.prepare(source_.context, fds_ + 1, capacity_, &timeout);
    timeout_ms_ = timeout;
    count_ = std::max(needed, 0);
    if (count_ <= capacity_) break;
    // Short of memory: watch what fits, and come back soon for the rest.
    if (!Reserve(count_)) {
      count_ = capacity_;
      timeout_ms_ = timeout_ms_ < 0 ? 10 : std::min(timeout_ms_, 10);
      break;
    }
  }
  for (int i = 1; i <= count_; ++i) fds_[i].revents = 0;
  return true;
}

uint64_t SourceTurn::WakeAt(uint64_t now) const {
  return timeout_ms_ < 0 ? UINT64_MAX : now + static_cast<uint64_t>(timeout_ms_);
}

bool SourceTurn::CheckAndDispatch() {
  if (!source_.check(source_.context, fds_ + 1, count_)) return false;
  source_.dispatch(source_.context);
  return true;
}

bool serve_source_now() {
  if (!SourceTurn::ThreadHasSource()) return false;
  SourceTurn turn;
  if (!turn.Prepare()) return false;
  // Slot 0 is left out, as nothing sleeps here. Check still runs when there are no descriptors to
  // poll.
  if (turn.PollCount() > 1) {
    while (poll(turn.PollSet() + 1, static_cast<nfds_t>(turn.PollCount() - 1), 0) < 0 && errno == EINTR) {}
  }
  return turn.CheckAndDispatch();
}

}  // namespace sorvela::platform

using namespace sorvela::platform;

SOR_PLATFORM_API BOOL WINAPI SorSetThreadEventSource(const SOR_EVENT_SOURCE *source) {
  if (source == nullptr) {
    t_source = SOR_EVENT_SOURCE{};
    return TRUE;
  }
  if (!source->prepare || !source->check || !source->dispatch) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The wake-up descriptor comes first, so a failure leaves the previous source in place.
  if (thread_wake_fd(current_thread()) < 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  t_source = *source;
  return TRUE;
}
