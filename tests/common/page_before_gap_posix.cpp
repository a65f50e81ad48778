/*
 * Maps two pages as one block, then takes all access from the second.
 */
#include "tests/common/page_before_gap.h"

#include <sys/mman.h>
#include <unistd.h>

namespace sorvela::test {

namespace {
const long kPage = sysconf(_SC_PAGESIZE);
}

PageBeforeGap::PageBeforeGap() {
  void *pages = mmap(nullptr, 2 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) return;
  pages_ = pages;
  // If this fails, end_ stays null while pages_ still lets the destructor unmap both.
  if (mprotect(static_cast<char *>(pages) + kPage, kPage, PROT_NONE) == 0) end_ = static_cast<char *>(pages) + kPage;
}

PageBeforeGap::~PageBeforeGap() {
  if (pages_) munmap(pages_, 2 * kPage);
}

}  // namespace sorvela::test
