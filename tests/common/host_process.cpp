/*
 * Turns the arriving output chunks into lines under one mutex and wakes the waiters; a chunk's
 * unfinished tail stays in partial_ until its line end comes.
 */
#include "host_process.h"
#include "line_buffer.h"

#include <algorithm>

void HostProcess::AddOutput(const char *data, size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  partial_.append(data, size);
  while (auto line = sorvela::testing::TakeLine(partial_)) lines_.push_back(std::move(*line));
  changed_.notify_all();
}

bool HostProcess::WaitForLine(const std::function<bool(const std::string &)> &match, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Closed output also ends the wait; the second search then decides the result.
  return changed_.wait_for(lock, limit, [&] {
    return std::any_of(lines_.begin(), lines_.end(), match) || outputClosed_;
  }) && std::any_of(lines_.begin(), lines_.end(), match);
}

std::vector<std::string> HostProcess::Lines() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}
