#include "core/trace_file.h"

#include <cerrno>
#include <cstring>
#include <thread>

#include "support/debug_line.h"

namespace {

constexpr char kOpening[] = "{\"traceEvents\":[";
constexpr char kClosing[] = "\n],\"displayTimeUnit\":\"ms\"}\n";

}  // namespace

bool LockWithin(std::unique_lock<std::mutex> &hold, std::chrono::milliseconds patience) {
  // Tried rather than waited for with a time-out: the exit's writing out must not hang on a
  // lock that a thread ended by force still holds.
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!hold.try_lock()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool TraceFile::Open(const char *path, std::string *reason) {
  file_ = std::fopen(path, "wb");
  if (!file_) {
    *reason = std::strerror(errno);
    return false;
  }
  // Unbuffered: each write below is one call, so what a forced end leaves is whole.
  std::setvbuf(file_, nullptr, _IONBF, 0);
  const std::string empty = std::string(kOpening) + kClosing;
  closingAt_ = static_cast<long>(sizeof kOpening - 1);
  if (std::fwrite(empty.data(), 1, empty.size(), file_) != empty.size()) {
    *reason = std::strerror(errno);
    std::fclose(file_);
    file_ = nullptr;
    return false;
  }
  return true;
}

bool TraceFile::Append(const std::string &events, std::chrono::milliseconds patience) {
  if (events.empty()) return true;
  std::unique_lock<std::mutex> hold(lock_, std::defer_lock);
  if (!LockWithin(hold, patience) || !file_ || failed_) return false;
  // The first event of the file has no comma before it.
  std::string text = empty_ ? events.substr(1) : events;
  const size_t eventBytes = text.size();
  text += kClosing;
  if (std::fseek(file_, closingAt_, SEEK_SET) != 0 || std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
    failed_ = true;
    SayOnDebugChannel("trace: the file could not be written (%s); it ends before this point\n", std::strerror(errno));
    return false;
  }
  closingAt_ += static_cast<long>(eventBytes);
  empty_ = false;
  return true;
}
