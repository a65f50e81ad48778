// A readable page followed by one that cannot be read at all, so that a test can put data at
// the very end of the readable one and any read past that data faults.
#pragma once

namespace sorvela::test {

class PageBeforeGap {
 public:
  PageBeforeGap();
  ~PageBeforeGap();
  PageBeforeGap(const PageBeforeGap &) = delete;
  PageBeforeGap &operator=(const PageBeforeGap &) = delete;

  // One past the readable page's last byte; null when the pages could not be had.
  char *End() const { return end_; }

 private:
  void *pages_ = nullptr;
  char *end_ = nullptr;
};

}  // namespace sorvela::test
