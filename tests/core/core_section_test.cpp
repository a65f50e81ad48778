// A forced end requested while a thread is inside a core section waits for the outermost
// section to close; one requested outside ends the thread at its next section.
#include <gtest/gtest.h>

#include <atomic>

#include "core/core_section.h"

namespace {

constexpr DWORD kCode = 4242;
constexpr DWORD kHangBoundMs = 10000;

// The worker opens `depth` nested sections, publishes its state, waits for the go and closes
// them one by one, counting how many it closed.
struct Worker {
  int depth = 0;
  std::atomic<CoreSectionState *> state{nullptr};
  std::atomic<bool> go{false};
  std::atomic<int> closed{0};
  std::atomic<bool> enteredAgain{false};
};

unsigned __stdcall NestedSections(void *arg) {
  auto *w = static_cast<Worker *>(arg);
  for (int i = 0; i < w->depth; ++i) CoreSection::Enter();
  w->state.store(&tCoreSection);
  while (!w->go.load()) Sleep(1);
  for (int i = 0; i < w->depth; ++i) {
    CoreSection::Leave();
    w->closed.fetch_add(1);
  }
  // Only a thread that was not asked to end, or was asked while outside, comes here.
  CoreSection::Enter();
  w->enteredAgain.store(true);
  CoreSection::Leave();
  return 0;
}

HANDLE Start(Worker &w) {
  HANDLE h = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, NestedSections, &w, 0, nullptr));
  EXPECT_NE(h, nullptr);
  while (!w.state.load()) Sleep(1);
  return h;
}

DWORD ExitCodeOf(HANDLE h) {
  DWORD code = 0;
  EXPECT_EQ(WaitForSingleObject(h, kHangBoundMs), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeThread(h, &code));
  CloseHandle(h);
  return code;
}

TEST(CoreSection, EndRequestedInsideWaitsForTheOutermostSection) {
  Worker w;
  w.depth = 3;
  HANDLE h = Start(w);
  EXPECT_FALSE(RequestForcedEnd(*w.state.load(), kCode));
  // Held back: the thread keeps running until it leaves.
  EXPECT_EQ(WaitForSingleObject(h, 100), static_cast<DWORD>(WAIT_TIMEOUT));
  w.go.store(true);
  EXPECT_EQ(ExitCodeOf(h), kCode);
  EXPECT_EQ(w.closed.load(), 2);  // ended while closing the third, outermost one
  EXPECT_FALSE(w.enteredAgain.load());
}

TEST(CoreSection, EndRequestedOutsideStopsTheNextEntry) {
  Worker w;
  w.depth = 0;
  HANDLE h = Start(w);
  EXPECT_TRUE(RequestForcedEnd(*w.state.load(), kCode));
  w.go.store(true);
  EXPECT_EQ(ExitCodeOf(h), kCode);
  EXPECT_FALSE(w.enteredAgain.load());
}

TEST(CoreSection, WithoutARequestSectionsNestAndTheThreadRunsOn) {
  Worker w;
  w.depth = 2;
  HANDLE h = Start(w);
  w.go.store(true);
  EXPECT_EQ(ExitCodeOf(h), 0u);
  EXPECT_EQ(w.closed.load(), 2);
  EXPECT_TRUE(w.enteredAgain.load());
}

}  // namespace
