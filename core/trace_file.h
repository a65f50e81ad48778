// The trace file, kept valid JSON after every write: each write puts its events where the
// closing text stood and writes the closing text after them, in one call.
#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

// Takes `hold`'s mutex if it comes free within `patience`.
bool LockWithin(std::unique_lock<std::mutex> &hold, std::chrono::milliseconds patience);

class TraceFile {
 public:
  // Creates (or empties) the file and writes an empty trace; false, with the reason, when it
  // cannot.
  bool Open(const char *path, std::string *reason);
  // Adds the JSON objects in `events`, each one preceded by a comma. False when another write
  // held the file for longer than `patience`, or the file can no longer be written.
  bool Append(const std::string &events, std::chrono::milliseconds patience);

 private:
  std::mutex lock_;
  std::FILE *file_ = nullptr;
  long closingAt_ = 0;
  bool empty_ = true;
  bool failed_ = false;
};
