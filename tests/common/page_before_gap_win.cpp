#include "tests/common/page_before_gap.h"

#include <sorvela/platform.h>

namespace sorvela::test {

namespace {
DWORD PageSize() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
}
const DWORD kPage = PageSize();
}  // namespace

PageBeforeGap::PageBeforeGap() {
  // The second page is reserved but never committed: no access at all.
  pages_ = VirtualAlloc(nullptr, 2 * kPage, MEM_RESERVE, PAGE_NOACCESS);
  if (pages_ && VirtualAlloc(pages_, kPage, MEM_COMMIT, PAGE_READWRITE)) end_ = static_cast<char *>(pages_) + kPage;
}

PageBeforeGap::~PageBeforeGap() {
  if (pages_) VirtualFree(pages_, 0, MEM_RELEASE);
}

}  // namespace sorvela::test
