// One turn of the calling thread's outside event source (event_source.h) inside a wait:
// prepare before the sleep, poll its descriptors with the thread's wake-up descriptor, then
// check and dispatch. Every function here runs without the dispatcher lock.
#pragma once

#include <sorvela/posix/event_source.h>

#include <array>
#include <cstdint>
#include <vector>

namespace sorvela::platform {

struct ThreadRecord;

class SourceTurn {
 public:
  SourceTurn() = default;
  ~SourceTurn();
  SourceTurn(const SourceTurn &) = delete;
  SourceTurn &operator=(const SourceTurn &) = delete;

  // Whether the calling thread has a source to serve.
  static bool ThreadHasSource();

  // Runs prepare; false when the thread has no source (any more).
  bool Prepare();
  // Prepare's time limit as an absolute now_ms() time, UINT64_MAX for none.
  uint64_t WakeAt(uint64_t now) const;
  // The descriptors to poll: slot 0 is left for the thread's wake-up descriptor.
  pollfd *PollSet() { return fds_; }
  int PollCount() const { return 1 + count_; }
  // Check with the polled events, then dispatch; true when it dispatched.
  bool CheckAndDispatch();

 private:
  bool Reserve(int count);

  SOR_EVENT_SOURCE source_{};
  // A toolkit's loop watches a handful of descriptors: those need no allocation.
  std::array<pollfd, 16> inline_{};
  std::vector<pollfd> more_;
  pollfd *fds_ = inline_.data();
  int capacity_ = static_cast<int>(inline_.size()) - 1;
  int count_ = 0;
  int timeout_ms_ = -1;
};

// One turn without sleeping, for PeekMessageW; true when it dispatched.
bool serve_source_now();

// The calling thread's wake-up descriptor, made on first use; -1 when none can be made.
int thread_wake_fd(ThreadRecord *self);

}  // namespace sorvela::platform
