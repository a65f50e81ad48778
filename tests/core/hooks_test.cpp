#include "core/hooks.h"

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/core_section.h"
#include "core/main_thread.h"
#include "registry_env.h"
#include "tests/common/test_thread.h"

namespace {

// Subscription handles are numbers carried in a pointer type; these casts let a test take one
// apart or forge one.
uintptr_t Value(HHOOKSUB handle) { return reinterpret_cast<uintptr_t>(handle); }
HHOOKSUB Handle(uintptr_t value) { return reinterpret_cast<HHOOKSUB>(value); }
// An event handle is the address of its THook record, which lets tests read fields directly.
int IdOf(HHOOKEVENT event) { return static_cast<THook *>(event)->id; }
// Counts slots up to the last live one, freed ones in between included: with slots 1 and 3 live it
// is 3, not 2.
int CountOf(HHOOKEVENT event) { return static_cast<THook *>(event)->subscriberCount; }

// The calls of one notification, in order: the subscriber's tag, or -1 for the default hook.
std::vector<int> calls;
// Tests that leave this empty get chains that run to their end, since Tagged answers 0 for a tag
// without an entry.
std::vector<int> answers;  // the answer of the subscriber tagged i

int Tagged(WPARAM, LPARAM, LPARAM tag) {
  calls.push_back(int(tag));
  return tag < LPARAM(answers.size()) ? answers[tag] : 0;
}
// The recorded -1 and the answer 9 show separately that the default hook ran and that its answer
// was used.
int DefaultHook(WPARAM, LPARAM) {
  calls.push_back(-1);
  return 9;
}

// Destroys the test's events whatever the outcome.
struct HookTest : testing::Test {
  // In creation order. A refused name adds nothing, so back() stays the last event really created.
  std::vector<HHOOKEVENT> events;
  HHOOKEVENT Create(const std::string &name) {
    HHOOKEVENT event = CreateHookableEvent(name.c_str());
    if (event) events.push_back(event);
    return event;
  }
  // The recordings are globals and would otherwise carry over from the previous test. The tests
  // that use received clear it themselves, just before notifying.
  void SetUp() override {
    calls.clear();
    answers.clear();
  }
  void TearDown() override {
    for (HHOOKEVENT event : events) DestroyHookableEvent(event);
  }
};

// The refused Create must leave the first event's id, subscriber and default hook as they were.
// The final notification shows it: the subscriber tagged 0 still runs, and the default hook keeps
// silent because the chain is not empty.
TEST_F(HookTest, CreatingATakenNameFailsAndTheFirstEventStays) {
  HHOOKEVENT first = Create("Test/Dup");
  ASSERT_NE(first, nullptr);
  const int id = IdOf(first);
  ASSERT_NE(HookEventParam("Test/Dup", Tagged, 0), nullptr);
  SetHookDefaultForHookableEvent(first, DefaultHook);
  EXPECT_EQ(Create("Test/Dup"), nullptr);
  EXPECT_EQ(CreateHookableEvent(nullptr), nullptr);
  EXPECT_EQ(IdOf(first), id);
  EXPECT_EQ(NotifyEventHooks(first, 0, 0), 0);
  EXPECT_EQ(calls, (std::vector<int>{0}));
}

// The long name is 63 n's and seven digits, 70 characters, of which the first 63 are stored.
// Subscribing does not shorten the name it looks for, so the 70 characters find nothing while the
// stored 63 do.
TEST_F(HookTest, NamesKeepTheirFirst63Characters) {
  const std::string stored(63, 'n');
  const std::string longName = stored + "1234567";
  ASSERT_NE(Create(longName), nullptr);
  EXPECT_EQ(std::string(static_cast<THook *>(events.back())->name), stored);
  EXPECT_EQ(HookEventParam(longName.c_str(), Tagged, 0), nullptr);
  EXPECT_NE(HookEventParam(stored.c_str(), Tagged, 0), nullptr);
  // A name that would be stored the same way is taken already.
  EXPECT_EQ(Create(stored), nullptr);
  // Creation cuts the name before comparing it, so this one also becomes the same 63 n's.
  EXPECT_EQ(Create(stored + "other"), nullptr);
}

TEST_F(HookTest, NamesDifferingInCaseAreDifferentEvents) {
  ASSERT_NE(Create("Test/Case"), nullptr);
  ASSERT_NE(Create("test/case"), nullptr);
  EXPECT_NE(events[0], events[1]);
}

// A handle holds the event id from bit 16 up and the slot number, counted from 1, below it. With
// id 5 the first two subscriptions are 0x50001 and 0x50002.
TEST_F(HookTest, HookHandleHoldsEventIdAndSlotNumber) {
  HHOOKEVENT a = Create("Test/IdA");
  HHOOKEVENT b = Create("Test/IdB");
  ASSERT_NE(b, nullptr);
  // Holds because nothing else creates an event between the two calls.
  EXPECT_EQ(IdOf(b), IdOf(a) + 1);
  const uintptr_t id = uintptr_t(IdOf(b));
  EXPECT_EQ(Value(HookEventParam("Test/IdB", Tagged, 0)), id << 16 | 1);
  EXPECT_EQ(Value(HookEventParam("Test/IdB", Tagged, 1)), id << 16 | 2);
  EXPECT_EQ(HookEventParam("Test/NoSuchEvent", Tagged, 0), nullptr);
  EXPECT_EQ(HookEventParam(nullptr, Tagged, 0), nullptr);
}

// Each case subscribes one handler per answer. With 0, 7, 0 the first handler lets the chain go
// on, the second stops it with 7, and the third is never called.
TEST_F(HookTest, ChainRunsInOrderUntilANonZeroAnswer) {
  struct Case {
    std::vector<int> answers;
    bool withDefault;
    int result;
    std::vector<int> called;
  } cases[] = {
      {{0, 7, 0}, false, 7, {0, 1}},
      {{0, 0, 0}, true, 0, {0, 1, 2}},  // the default hook only answers for an empty chain
      {{}, true, 9, {-1}},
      {{}, false, 0, {}},
  };
  int n = 0;
  for (const Case &c : cases) {
    // Each case needs a name of its own, because the events live until TearDown.
    const std::string name = "Test/Chain" + std::to_string(n++);
    HHOOKEVENT event = Create(name);
    ASSERT_NE(event, nullptr);
    // The tag is the index into answers, which makes the handler give the reply listed for it.
    for (size_t i = 0; i < c.answers.size(); i++) HookEventParam(name.c_str(), Tagged, LPARAM(i));
    if (c.withDefault) SetHookDefaultForHookableEvent(event, DefaultHook);
    answers = c.answers;
    calls.clear();
    EXPECT_EQ(NotifyEventHooks(event, 0, 0), c.result) << name;
    EXPECT_EQ(calls, c.called) << name;
    calls.clear();
    // Called on this thread, both functions must give the same result and the same order of calls.
    EXPECT_EQ(CallHookSubscribers(event, 0, 0), c.result) << name;
    EXPECT_EQ(calls, c.called) << name;
  }
  EXPECT_EQ(CallHookSubscribers(nullptr, 0, 0), -1);
}

// What a subscriber received, whatever its kind.
struct Received {
  // 1 to 4 for the handler functions below, 5 for a window message. Fields a kind is not given
  // stay 0 or null, so an argument arriving in the wrong place shows up.
  int kind = 0;
  void *object = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  LPARAM param = 0;
};
std::vector<Received> received;

int Kind1(WPARAM w, LPARAM l) {
  received.push_back({1, nullptr, 0, w, l, 0});
  return 0;
}
int Kind2(WPARAM w, LPARAM l, LPARAM p) {
  received.push_back({2, nullptr, 0, w, l, p});
  return 0;
}
int Kind3(void *o, WPARAM w, LPARAM l) {
  received.push_back({3, o, 0, w, l, 0});
  return 0;
}
int Kind4(void *o, WPARAM w, LPARAM l, LPARAM p) {
  received.push_back({4, o, 0, w, l, p});
  return 0;
}

// A message-only window whose procedure records the messages it is sent (WM_NULL and from
// WM_APP on) and replies with the window's own reply value (its user data).
LRESULT CALLBACK RecordingWindowProc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  // Creating and destroying a window sends it system messages below WM_APP, which would spoil the
  // recording. WM_NULL passes because one test subscribes a window with message 0.
  if (message != WM_NULL && message < WM_APP) return DefWindowProcW(hwnd, message, w, l);
  received.push_back({5, nullptr, message, w, l, 0});
  return GetWindowLongPtrW(hwnd, GWLP_USERDATA);
}

// Owns the window, which must outlive the notifications that send to it; a test therefore keeps
// the object alive until its checks are done.
struct RecordingWindow {
  HWND hwnd = nullptr;
  explicit RecordingWindow(LONG_PTR reply) {
    // Runs once, for the first window of the process: registering the same class name again would
    // fail.
    static const ATOM registered = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = RecordingWindowProc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = SOR_W("SorvelaHooksTestWindow");
      return RegisterClassW(&wc);
    }();
    EXPECT_NE(registered, 0);
    hwnd = CreateWindowExW(0, SOR_W("SorvelaHooksTestWindow"), SOR_W(""), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
    EXPECT_NE(hwnd, nullptr);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reply);
  }
  ~RecordingWindow() { DestroyWindow(hwnd); }
};

// The two notification arguments, the parameter 7 and the object address all differ, so a swapped
// or dropped argument cannot go unnoticed. Each subscriber answers 0, which lets the chain reach
// the window at its end.
TEST_F(HookTest, EachKindReceivesExactlyItsArguments) {
  int object = 0;
  RecordingWindow window(0);
  ASSERT_NE(Create("Test/Kinds"), nullptr);
  ASSERT_NE(HookEvent("Test/Kinds", Kind1), nullptr);
  ASSERT_NE(HookEventParam("Test/Kinds", Kind2, 7), nullptr);
  ASSERT_NE(HookEventObj("Test/Kinds", Kind3, &object), nullptr);
  ASSERT_NE(HookEventObjParam("Test/Kinds", Kind4, &object, 7), nullptr);
  ASSERT_NE(HookEventMessage("Test/Kinds", window.hwnd, WM_APP + 5), nullptr);
  received.clear();
  EXPECT_EQ(NotifyEventHooks(events[0], 1, 2), 0);
  const Received expected[] = {
      {1, nullptr, 0, 1, 2, 0}, {2, nullptr, 0, 1, 2, 7},          {3, &object, 0, 1, 2, 0},
      {4, &object, 0, 1, 2, 7}, {5, nullptr, WM_APP + 5, 1, 2, 0},
  };
  // Stops the test on a wrong count, since the loop below indexes expected by the length of
  // received.
  ASSERT_EQ(received.size(), std::size(expected));
  for (size_t i = 0; i < received.size(); i++) {
    EXPECT_EQ(received[i].kind, expected[i].kind) << i;
    EXPECT_EQ(received[i].object, expected[i].object) << i;
    EXPECT_EQ(received[i].message, expected[i].message) << i;
    EXPECT_EQ(received[i].wParam, expected[i].wParam) << i;
    EXPECT_EQ(received[i].lParam, expected[i].lParam) << i;
    EXPECT_EQ(received[i].param, expected[i].param) << i;
  }
}

// The first window replies 0 and the chain goes on. The second replies 0x1234, which becomes the
// result and keeps Kind1 from being called, leaving two records.
TEST_F(HookTest, WindowReplyingNonZeroStopsTheChain) {
  RecordingWindow silent(0), answering(0x1234);
  ASSERT_NE(Create("Test/Windows"), nullptr);
  HookEventMessage("Test/Windows", silent.hwnd, WM_APP + 1);
  HookEventMessage("Test/Windows", answering.hwnd, WM_APP + 2);
  HookEvent("Test/Windows", Kind1);
  received.clear();
  EXPECT_EQ(NotifyEventHooks(events[0], 0, 0), 0x1234);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].message, WM_APP + 1);
  EXPECT_EQ(received[1].message, WM_APP + 2);
}

// p, q and r take slots 1, 2 and 3. Freeing q leaves the count at 3 because slot 3 is live;
// freeing r then drops slots 3 and 2 together. The next subscription therefore gets slot 2 again.
TEST_F(HookTest, FreedSlotsArePassedOverTrimmedAndReused) {
  HHOOKEVENT event = Create("Test/Slots");
  HHOOKSUB p = HookEventParam("Test/Slots", Tagged, 0);
  HHOOKSUB q = HookEventParam("Test/Slots", Tagged, 1);
  HHOOKSUB r = HookEventParam("Test/Slots", Tagged, 2);
  EXPECT_EQ(UnhookEvent(q), 0);
  EXPECT_EQ(CountOf(event), 3);  // the free slot stays below the last live one
  NotifyEventHooks(event, 0, 0);
  EXPECT_EQ(calls, (std::vector<int>{0, 2}));
  EXPECT_EQ(UnhookEvent(q), 0);  // already free, still below the count
  EXPECT_EQ(UnhookEvent(r), 0);
  EXPECT_EQ(CountOf(event), 1);  // both free slots dropped
  EXPECT_EQ(UnhookEvent(r), 1);  // now beyond the count
  HHOOKSUB s = HookEventParam("Test/Slots", Tagged, 3);
  EXPECT_EQ(s, q);  // the middle subscription's old number names the new one
  calls.clear();
  NotifyEventHooks(event, 0, 0);
  EXPECT_EQ(calls, (std::vector<int>{0, 3}));
  EXPECT_EQ(UnhookEvent(p), 0);
  EXPECT_EQ(UnhookEvent(s), 0);
  EXPECT_EQ(CountOf(event), 0);
  // With no live slot left the array itself is gone, and the default hook answers as it does for
  // an event without subscribers.
  EXPECT_EQ(static_cast<THook *>(event)->subscribers, nullptr);
  SetHookDefaultForHookableEvent(event, DefaultHook);
  calls.clear();
  EXPECT_EQ(NotifyEventHooks(event, 0, 0), 9);
  EXPECT_EQ(calls, (std::vector<int>{-1}));
}

// A refused handle gives 1 and changes nothing: afterwards the count is still 1 and the live
// handle can still be unhooked.
TEST_F(HookTest, UnhookRefusesHandlesThatNameNoSlot) {
  HHOOKEVENT event = Create("Test/Refuse");
  HHOOKSUB live = HookEventParam("Test/Refuse", Tagged, 0);
  const uintptr_t id = uintptr_t(IdOf(event));
  HHOOKEVENT gone = CreateHookableEvent("Test/Refuse/Gone");
  HHOOKSUB ofGone = HookEventParam("Test/Refuse/Gone", Tagged, 0);
  ASSERT_EQ(DestroyHookableEvent(gone), 0);
  // The last case is the live handle with bit 32 added, where pointers have 64 bits. Its lower
  // half names a real slot, so the extra bit alone must cause the refusal.
  const struct {
    const char *what;
    HHOOKSUB handle;
  } cases[] = {
      {"null", nullptr},
      {"slot number 0", Handle(id << 16)},
      {"slot beyond the count", Handle(id << 16 | 2)},
      {"destroyed event", ofGone},
      {"bits above 31", Handle(Value(live) | uintptr_t(1) << 16 << 16)},
  };
  for (const auto &c : cases) EXPECT_EQ(UnhookEvent(c.handle), 1) << c.what;
  EXPECT_EQ(CountOf(event), 1);
  EXPECT_EQ(UnhookEvent(live), 0);
}

// Gets its own handle through wParam, because the handle exists only once the handler has been
// subscribed.
int UnhookSelf(WPARAM w, LPARAM) {
  UnhookEvent(Handle(w));
  calls.push_back(5);
  return 5;
}

// The handler answers 5, but it has emptied the event by then, so the default hook runs as well
// and its 9 is the result.
TEST_F(HookTest, OnlySubscriberRemovingItselfLetsTheDefaultHookAnswer) {
  HHOOKEVENT event = Create("Test/Self");
  HHOOKSUB self = HookEvent("Test/Self", UnhookSelf);
  SetHookDefaultForHookableEvent(event, DefaultHook);
  EXPECT_EQ(NotifyEventHooks(event, Value(self), 0), 9);
  EXPECT_EQ(calls, (std::vector<int>{5, -1}));
  EXPECT_EQ(CountOf(event), 0);
  EXPECT_EQ(static_cast<THook *>(event)->subscribers, nullptr);  // released once the chain ended
}

// The new subscriber's tag is the length of calls after this handler's own entry: 1 when it is the
// first to run.
int SubscribeAnother(WPARAM, LPARAM) {
  calls.push_back(100);
  HookEventParam("Test/Grow", Tagged, LPARAM(calls.size()));
  return 0;
}

// The new handler takes slot 3 while slot 1 is still running, so the same chain reaches it after
// the one tagged 0.
TEST_F(HookTest, HandlerSubscribedDuringANotificationRunsInIt) {
  HHOOKEVENT event = Create("Test/Grow");
  HookEvent("Test/Grow", SubscribeAnother);
  HookEventParam("Test/Grow", Tagged, 0);
  EXPECT_EQ(NotifyEventHooks(event, 0, 0), 0);
  EXPECT_EQ(calls, (std::vector<int>{100, 0, 1}));
  EXPECT_EQ(CountOf(event), 3);
}

// Changes made by another thread while a chain runs: the chain goes on over the current array
// (a replaced one stays readable until the chain ends) and sees the changes made before each
// step.
TEST_F(HookTest, ChangesFromAnotherThreadDuringAChainAreSafe) {
  // Static so that the handler, a lambda without captures passed as a plain function pointer, can
  // reach it.
  static HHOOKSUB removed;
  HHOOKEVENT event = Create("Test/Concurrent");
  HookEvent("Test/Concurrent", [](WPARAM, LPARAM) {
    calls.push_back(100);
    RunWorker([] {
      UnhookEvent(removed);
      for (int i = 0; i < 40; i++)  // several replacements of the array
        HookEventParam("Test/Concurrent", Tagged, 10 + i);
    });
    return 0;
  });
  removed = HookEventParam("Test/Concurrent", Tagged, 1);
  EXPECT_EQ(NotifyEventHooks(event, 0, 0), 0);
  // One entry from the first handler and 40 from the added ones. The handler tagged 1 is missing,
  // as it was unhooked before the chain came to it.
  ASSERT_EQ(calls.size(), 41u);
  EXPECT_EQ(calls[0], 100);
  for (int i = 0; i < 40; i++) EXPECT_EQ(calls[1 + i], 10 + i);
  // Replaced arrays are kept only for running chains, so none may remain once this one has ended.
  EXPECT_EQ(static_cast<THook *>(event)->retiredArrays.count, 0);
}

TEST_F(HookTest, DestroyedEventsAnswerMinusOneEverywhere) {
  HHOOKEVENT event = Create("Test/Destroyed");
  HookEventParam("Test/Destroyed", Tagged, 0);
  EXPECT_EQ(NotifyEventHooks(event, 0, 0), 0);  // validated once: remembered in pLastHook
  EXPECT_EQ(DestroyHookableEvent(event), 0);
  events.clear();
  // The remembered event must be forgotten on destruction, or a later notification could take the
  // dead handle for a validated one.
  EXPECT_EQ(pLastHook, nullptr);
  EXPECT_EQ(DestroyHookableEvent(event), 1);
  // Gives 0 for a destroyed event as well as for a live one, so the result does not tell whether a
  // hook was set.
  EXPECT_EQ(SetHookDefaultForHookableEvent(event, DefaultHook), 0);
  EXPECT_EQ(NotifyEventHooks(event, 0, 0), -1);
  int fromWorker = 0;
  RunWorker([&] { fromWorker = NotifyEventHooks(event, 0, 0); });
  EXPECT_EQ(fromWorker, -1);
  EXPECT_EQ(NotifyEventHooks(nullptr, 0, 0), -1);
  EXPECT_FALSE(IsEventRegistered(nullptr));
  EXPECT_EQ(calls, (std::vector<int>{0}));  // only the notification before the destruction
}

// The handlers tagged 0 and 1 answer 0 and the one tagged 2 answers wParam, so the 77 can come
// back only after all three ran. They must run on the thread of the test, which serves them while
// RunWorker waits.
TEST_F(HookTest, WorkerNotificationReturnsAfterTheWholeChainRanOnTheMainThread) {
  static std::vector<DWORD> ranOn;
  // The vector is static and keeps its contents if the test is repeated in one process.
  ranOn.clear();
  HHOOKEVENT event = Create("Test/FromWorker");
  for (int i = 0; i < 3; i++)
    HookEventParam(
        "Test/FromWorker",
        [](WPARAM w, LPARAM, LPARAM p) {
          ranOn.push_back(GetCurrentThreadId());
          Sleep(5);  // the worker must still be waiting
          return p == 2 ? int(w) : 0;
        },
        i);
  int result = 0;
  size_t ranWhenReturned = 0;
  RunWorker([&] {
    result = NotifyEventHooks(event, 77, 0);
    // Taken in the worker right after the call returns; reading it later could hide a return that
    // came too early.
    ranWhenReturned = ranOn.size();
  });
  EXPECT_EQ(result, 77);
  EXPECT_EQ(ranWhenReturned, 3u);
  EXPECT_EQ(ranOn, std::vector<DWORD>(3, GetCurrentThreadId()));
}

// Without subscribers the result is the default hook's 9, and falls back to 0 once a null hook has
// replaced it.
TEST_F(HookTest, DefaultHookCanBeRemoved) {
  HHOOKEVENT event = Create("Test/Default");
  SetHookDefaultForHookableEvent(event, DefaultHook);
  EXPECT_EQ(NotifyEventHooks(event, 0, 0), 9);
  EXPECT_EQ(SetHookDefaultForHookableEvent(event, nullptr), 0);
  EXPECT_EQ(NotifyEventHooks(event, 0, 0), 0);
}

// Each event gets six subscriptions, two of them for mine. The remaining four are kinds 1, 2, 4
// and 5, and the kind 4 left is the one for other.
TEST_F(HookTest, KillObjectEventHooksRemovesOnlyThatObjectsSubscriptions) {
  int mine = 0, other = 0;
  RecordingWindow window(0);
  Create("Test/KillA");
  Create("Test/KillB");
  for (const char *name : {"Test/KillA", "Test/KillB"}) {
    HookEvent(name, Kind1);
    HookEventParam(name, Kind2, 1);
    HookEventObj(name, Kind3, &mine);
    HookEventObjParam(name, Kind4, &other, 1);
    HookEventObjParam(name, Kind4, &mine, 2);
    HookEventMessage(name, window.hwnd, 0);  // message 0 must not read as a null object
  }
  KillObjectEventHooks(&mine);
  // Null must match nothing: kinds 1, 2 and 5 have no object and have to survive this call.
  KillObjectEventHooks(nullptr);
  for (HHOOKEVENT event : events) {
    received.clear();
    NotifyEventHooks(event, 0, 0);
    std::vector<int> kinds;
    for (const Received &r : received) kinds.push_back(r.kind);
    EXPECT_EQ(kinds, (std::vector<int>{1, 2, 4, 5}));
    EXPECT_EQ(received[2].object, &other);
  }
  EXPECT_EQ(CountOf(events[0]), 6);  // the last slot is live, so nothing is trimmed
}

TEST_F(HookTest, HandlesBeyondTheirBitsAreNeverHandedOut) {
  const int savedId = hookId;
  // Puts the global id counter at its limit: the first Create still gets an id, the second finds
  // none left.
  hookId = MAX_HOOK_ID;
  HHOOKEVENT last = Create("Test/LastId");
  EXPECT_NE(last, nullptr);
  EXPECT_EQ(Create("Test/BeyondLastId"), nullptr);
  // Restored at once, since otherwise each later Create in the process would be refused.
  hookId = savedId;
  // A full event: the next slot number would not fit in 16 bits.
  HookEventParam("Test/LastId", Tagged, 0);
  THook *hook = static_cast<THook *>(last);
  const int count = hook->subscriberCount;
  // Only the count is changed, with no array of that size behind it, so the event must not be
  // notified until the real count is back.
  hook->subscriberCount = MAX_HOOK_SLOTS;
  EXPECT_EQ(HookEventParam("Test/LastId", Tagged, 0), nullptr);
  hook->subscriberCount = count;
  EXPECT_EQ(CountOf(last), 1);
}

// A worker's notification needs the main thread to run the chain. With requests stopped it must
// return -1 without calling a handler, instead of waiting.
TEST_F(HookTest, StoppedMainThreadAnswersWorkerNotificationsAtOnce) {
  HHOOKEVENT event = Create("Test/Stopped");
  HookEventParam("Test/Stopped", Tagged, 0);
  StopMainThreadRequests();
  int fromWorker = 0;
  RunWorker([&] { fromWorker = NotifyEventHooks(event, 0, 0); });
  // Without this, worker notifications in later tests would answer -1 too.
  StartMainThreadRequests();
  EXPECT_EQ(fromWorker, -1);
  EXPECT_TRUE(calls.empty());
}

// An event whose first subscriber holds each chain of it, and with it the event's notification
// lock, until released; its second subscriber is tagged 1.
class HeldEvent {
 public:
  explicit HeldEvent(const char *name) : event(CreateHookableEvent(name)) {
    entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    released = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HookEvent(name, Hold);
    HookEventParam(name, Tagged, 1);
  }
  ~HeldEvent() {
    CloseHandle(entered);
    CloseHandle(released);
  }
  HeldEvent(const HeldEvent &) = delete;
  HeldEvent &operator=(const HeldEvent &) = delete;

  // A chain run on a thread of its own into *result, once it holds the event; null if it never did.
  HANDLE HoldOnAnotherThread(int *result) {
    HANDLE thread = sorvela::test::spawn([this, result] { *result = CallHookSubscribers(event, 0, 0); });
    if (thread && WaitForSingleObject(entered, 10000) != WAIT_OBJECT_0) return nullptr;
    return thread;
  }
  void Release() { SetEvent(released); }

  const HHOOKEVENT event;

 private:
  static int Hold(WPARAM, LPARAM) {
    SetEvent(entered);
    WaitForSingleObject(released, 10000);
    return 0;
  }
  static inline HANDLE entered, released;
};

// An event destroyed while a chain of it runs on another thread: the destruction takes effect at
// once (-1 from then on, its name free again), the running chain calls nothing more, neither a
// later subscriber nor the default hook, and its record outlives the chain (the sanitizer
// builds see every access). A chain waiting for the event's notification lock meanwhile ends
// the same way.
TEST_F(HookTest, EventDestroyedWhileChainsRunOnOtherThreadsEndsThemCleanly) {
  HeldEvent held("Test/DestroyedMidChain");
  HHOOKEVENT event = held.event;
  ASSERT_NE(event, nullptr);
  SetHookDefaultForHookableEvent(event, DefaultHook);
  int running = -2, waiting = -2;
  HANDLE first = held.HoldOnAnotherThread(&running);
  ASSERT_NE(first, nullptr);
  // Counted in before the destruction, then blocked on the lock the first chain holds.
  HANDLE second = sorvela::test::spawn([&] { waiting = CallHookSubscribers(event, 0, 0); });
  ASSERT_NE(second, nullptr);
  Sleep(20);
  EXPECT_EQ(DestroyHookableEvent(event), 0);
  EXPECT_EQ(NotifyEventHooks(event, 0, 0), -1);
  EXPECT_EQ(DestroyHookableEvent(event), 1);
  HHOOKEVENT again = Create("Test/DestroyedMidChain");  // the name is free at once
  EXPECT_NE(again, nullptr);
  held.Release();
  EXPECT_EQ(sorvela::test::join(first, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(sorvela::test::join(second, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(running, 0);
  EXPECT_TRUE(waiting == 0 || waiting == -1) << waiting;  // 0 if it counted in before the end
  EXPECT_EQ(calls, std::vector<int>{});                   // neither the later subscriber nor the default hook
  EXPECT_EQ(NotifyEventHooks(again, 0, 0), 0);
}

#ifndef _WIN32
// The main thread's wait for a notification lock that another thread holds serves queued calls;
// one that throws ends the waiting chain by the exception. The chain must still let go of all it
// took: the thread keeps no hold of it, the lock it never got is not left, and its count goes,
// so the event works on and, destroyed, goes back to the pool. (Not on Windows: an exception
// may not cross the system's dispatch of a queued call.)
TEST_F(HookTest, AChainThrownOutOfWhileWaitingForItsLockLeavesNothingHeld) {
  HeldEvent held("Test/ThrownOutOfItsWait");
  ASSERT_NE(held.event, nullptr);
  int holderResult = -2;
  HANDLE holder = held.HoldOnAnotherThread(&holderResult);
  ASSERT_NE(holder, nullptr);
  ASSERT_TRUE(QueueUserAPC([](ULONG_PTR) { throw std::runtime_error("queued call fails"); }, hMainThread, 0));
  EXPECT_THROW(CallHookSubscribers(held.event, 0, 0), std::runtime_error);
  EXPECT_EQ(tCoreSection.heldCount.load(), 0) << "the thrown-out chain is still held";
  held.Release();
  EXPECT_EQ(sorvela::test::join(holder, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(holderResult, 0);
  EXPECT_EQ(calls, std::vector<int>{1}) << "only the holder's chain reached the later subscriber";
  EXPECT_EQ(CallHookSubscribers(held.event, 0, 0), 0) << "the lock is free for this thread";
  EXPECT_EQ(calls, (std::vector<int>{1, 1}));
  EXPECT_EQ(DestroyHookableEvent(held.event), 0);
  EXPECT_EQ(static_cast<THook *>(held.event)->chainState, kEventDestroyed | kEventPooled)
      << "a chain is still counted in";
}
#endif

// Records of destroyed events are pooled, never freed while the core runs: a stale handle,
// even one whose record now carries a newer event, never reads freed memory, and a pooled
// record answers -1.
TEST_F(HookTest, StaleHandlesOfDestroyedEventsNeverReachFreedMemory) {
  // May hold the same address several times, when a later event was given the record of an earlier
  // one.
  std::vector<HHOOKEVENT> stale;
  for (int round = 0; round < 20; round++) {
    HHOOKEVENT event = CreateHookableEvent("Test/Recycled");
    ASSERT_NE(event, nullptr);
    HookEventParam("Test/Recycled", Tagged, round);
    EXPECT_EQ(NotifyEventHooks(event, 0, 0), 0);
    EXPECT_EQ(DestroyHookableEvent(event), 0);
    stale.push_back(event);
  }
  for (HHOOKEVENT event : stale) {
    EXPECT_EQ(NotifyEventHooks(event, 0, 0), -1);
    EXPECT_EQ(CallHookSubscribers(event, 0, 0), -1);
  }
  // One call per round while the event was alive; the 40 calls on stale handles added none.
  EXPECT_EQ(calls.size(), 20u);
}

// Chains of one event run one at a time, whichever threads notify it: workers straight through
// CallHookSubscribers and this (main) thread through NotifyEventHooks, which waits serving
// requests while a worker holds the event. Every waiter gets its turn, and afterwards the
// event's chain state is empty again: no chain counted in, no holder, no waiter mark.
std::atomic<int> insideChain{0};
std::atomic<int> overlaps{0};
std::atomic<long> chainCalls{0};

int OneAtATime(WPARAM, LPARAM) {
  if (insideChain.fetch_add(1) != 0) overlaps++;
  for (int i = 0; i < 200; i++) std::atomic_signal_fence(std::memory_order_seq_cst);  // widens the window
  insideChain.fetch_sub(1);
  chainCalls++;
  return 0;
}

TEST_F(HookTest, ChainsOfOneEventFromSeveralThreadsRunOneAtATime) {
  constexpr int kWorkers = 4;
  constexpr int kRounds = 500;
  HHOOKEVENT event = Create("Test/OneAtATime");
  ASSERT_NE(event, nullptr);
  ASSERT_NE(HookEvent("Test/OneAtATime", OneAtATime), nullptr);
  overlaps = 0;
  chainCalls = 0;
  std::atomic<int> running{kWorkers};
  std::atomic<int> failures{0};
  std::vector<HANDLE> workers;
  for (int w = 0; w < kWorkers; w++)
    workers.push_back(sorvela::test::spawn([&] {
      for (int round = 0; round < kRounds; round++)
        if (CallHookSubscribers(event, 0, 0) != 0) failures++;
      running--;
    }));
  long fromMain = 0;
  const ULONGLONG deadline = GetTickCount64() + 30000;  // a hang guard
  while (running.load() > 0 && GetTickCount64() < deadline) {
    if (NotifyEventHooks(event, 0, 0) != 0) failures++;
    fromMain++;
  }
  for (HANDLE worker : workers) EXPECT_EQ(sorvela::test::join_serving(worker, 30000), WAIT_OBJECT_0);
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(overlaps, 0);
  EXPECT_EQ(chainCalls, kWorkers * kRounds + fromMain);
  EXPECT_EQ(std::atomic_ref<uint64_t>(static_cast<THook *>(event)->chainState).load(), 0u);
}

// Records nothing, because it runs on several threads at once, and answers 0 so that chains are
// not cut short.
int Counting(WPARAM, LPARAM) { return 0; }

// Six threads work through the three events in turn, each starting at a different one, so that
// subscribing, unhooking and notifying overlap on the same event.
TEST(HookStress, ThreadsSubscribeUnsubscribeAndNotifyTheSameEvents) {
  constexpr int kEvents = 3;
  constexpr int kThreads = 6;
  constexpr int kRounds = 300;
  std::vector<HHOOKEVENT> stressEvents;
  for (int e = 0; e < kEvents; e++)
    stressEvents.push_back(CreateHookableEvent(("Stress/Event" + std::to_string(e)).c_str()));
  std::atomic<int> failures{0};
  std::vector<std::function<void()>> work;
  for (int t = 0; t < kThreads; t++)
    work.push_back([t, &stressEvents, &failures] {
      std::vector<HHOOKSUB> mine;
      for (int round = 0; round < kRounds; round++) {
        const int e = (t + round) % kEvents;
        const std::string name = "Stress/Event" + std::to_string(e);
        // Odd rounds subscribe a plain handler and even ones an object handler, for which the
        // address of failures merely serves as an object.
        HHOOKSUB h = round % 2 ? HookEvent(name.c_str(), Counting)
                               : HookEventObj(
                                     name.c_str(), [](void *, WPARAM, LPARAM) { return 0; }, &failures);
        if (!h) failures++;
        mine.push_back(h);
        // Removes the oldest subscription in rounds 0, 3, 6 and so on: 100 of a thread's 300,
        // which leaves 200 for the loop after the rounds.
        if (round % 3 == 0 && !mine.empty()) {
          if (UnhookEvent(mine.front()) != 0) failures++;
          mine.erase(mine.begin());
        }
        // Chains on this thread and, carried over, on the main thread, while others change them.
        if (CallHookSubscribers(stressEvents[e], 0, 0) != 0) failures++;
        if (round % 5 == 0 && NotifyEventHooks(stressEvents[e], 0, 0) != 0) failures++;
      }
      for (HHOOKSUB h : mine)
        if (UnhookEvent(h) != 0) failures++;
    });
  // The workers hold references to stressEvents and failures, so all must have finished before the
  // checks.
  RunWorkers(work);
  EXPECT_EQ(failures, 0);
  for (HHOOKEVENT event : stressEvents) {
    // Each subscription was unhooked once by its own thread, so a slot still counted here was lost
    // in a race.
    EXPECT_EQ(CountOf(event), 0);
    EXPECT_EQ(DestroyHookableEvent(event), 0);
  }
}

}  // namespace
