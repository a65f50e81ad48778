// Text built into a caller's buffer with nothing but stores: no locale, no heap, no lock, so a
// crash report can be written with it from a signal handler. Cut at the buffer's end.
#pragma once

#include <cstddef>
#include <cstdint>

class SafeText {
 public:
  SafeText(char *buffer, size_t size) : buffer_(buffer), size_(size) { Terminate(); }

  SafeText &Add(const char *text, size_t most = SIZE_MAX) {
    for (size_t i = 0; text && text[i] && i < most; ++i) Put(text[i]);
    return Terminate();
  }
  SafeText &Hex(uintptr_t value) {
    char digits[2 * sizeof value];
    int count = 0;
    do {
      digits[count++] = "0123456789abcdef"[value & 15];
      value >>= 4;
    } while (value);
    Add("0x");
    while (count > 0) Put(digits[--count]);
    return Terminate();
  }
  SafeText &Decimal(uint64_t value) {
    char digits[20];
    int count = 0;
    do {
      digits[count++] = char('0' + value % 10);
      value /= 10;
    } while (value);
    while (count > 0) Put(digits[--count]);
    return Terminate();
  }
  size_t Length() const { return length_; }

 private:
  void Put(char c) {
    if (length_ + 1 < size_) buffer_[length_++] = c;
  }
  SafeText &Terminate() {
    if (size_ > 0) buffer_[length_] = 0;
    return *this;
  }
  char *buffer_;
  size_t size_;
  size_t length_ = 0;
};
