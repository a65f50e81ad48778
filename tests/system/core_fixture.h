// A started core for one test, with the test's own thread as the main thread waiting as the
// host's does (through the extended message wait; a test of the polling fallback clears
// extendedMessageWait itself), and the small
// tools the thread tests share: pumping the main thread, looking into the registry.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <vector>

#include "system/engine.h"
#include "system/idle_pump.h"
#include "system/message_wait.h"
#include "system/system_module.h"
#include "system/thread_registry.h"
#include "tests/common/test_thread.h"

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StartCore());
    LookUpExtendedWait();
    ASSERT_NE(extendedMessageWait, nullptr);
  }
  void TearDown() override {
    // The order of a real run: drain the registered threads, then stop the core.
    SignalShutdownAndWait();
    StopCore();
    extendedMessageWait = nullptr;
  }
};

// Runs the main thread as its message loop does (messages, then an idle pass) until `done`
// holds; false when it still does not after `boundMs`. A thread timer ends every idle pass
// within 50 ms, so the bound holds even when nothing else wakes the main thread.
inline bool PumpUntil(const std::function<bool()> &done, ULONGLONG boundMs = 10000) {
  const ULONGLONG deadline = GetTickCount64() + boundMs;
  UINT_PTR tick = SetTimer(nullptr, 0, 50, nullptr);
  bool reached;
  while (!(reached = done()) && GetTickCount64() < deadline) {
    MSG msg;
    // Bounded too: a queue that never empties is a failure to report, not a hang.
    while (GetTickCount64() < deadline && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    RunIdlePass();
  }
  KillTimer(nullptr, tick);
  return reached;
}

struct EntryView {
  DWORD threadId;
  void *owner;
  bool operator==(const EntryView &) const = default;
  friend std::ostream &operator<<(std::ostream &os, const EntryView &e) {
    return os << "{thread " << e.threadId << ", owner " << e.owner << "}";
  }
};

inline std::vector<EntryView> RegistrySnapshot() {
  std::vector<EntryView> view;
  EXPECT_EQ(WaitForSingleObject(hThreadRegistryMutex, INFINITE), WAIT_OBJECT_0);
  for (int i = 0; i < threads.count; ++i) {
    auto *entry = static_cast<THREAD_WAIT_ENTRY *>(threads.items[i]);
    view.push_back({entry->threadId, entry->ownerObject});
  }
  ReleaseMutex(hThreadRegistryMutex);
  return view;
}

inline bool IsSignalled(HANDLE h) { return WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }
