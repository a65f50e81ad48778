#include "host_process.h"

#include <algorithm>

void HostProcess::AddOutput(const char *data, size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  partial_.append(data, size);
  size_t end;
  while ((end = partial_.find('\n')) != std::string::npos) {
    std::string line = partial_.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.pop_back();  // Wine writes CRLF
    lines_.push_back(std::move(line));
    partial_.erase(0, end + 1);
  }
  changed_.notify_all();
}

bool HostProcess::WaitForLine(const std::function<bool(const std::string &)> &match,
                              std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, limit, [&] {
    return std::any_of(lines_.begin(), lines_.end(), match) || outputClosed_;
  }) && std::any_of(lines_.begin(), lines_.end(), match);
}

std::vector<std::string> HostProcess::Lines() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}
