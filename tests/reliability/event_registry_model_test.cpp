// The event registry against a reference model over random sequences with fixed seeds: events
// created (names cut to 63 characters, duplicates refused) and destroyed, subscriptions of four
// kinds taken and dropped (slot trimming and the reuse of trimmed slot numbers, stale and
// foreign handles), default hooks, the object kill walk, and notifications whose call order and
// result must follow the stop rule. The same model also runs on several threads at once, each
// over events and owners of its own, notifying through the main thread and on its own thread,
// while the others change the registry under it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/reliability/registry_checks.h"
#include "tests/system/core_fixture.h"

namespace {

constexpr int kOwnersPerRun = 3;
constexpr int kMaxRuns = 8;
int owners[kMaxRuns * kOwnersPerRun];
// Per run, chosen by the notification's wParam, which every subscriber receives: what each
// called subscriber logged, in call order, and the answers by subscription serial. A run's
// chains run on its own thread, or on the main thread while its own thread waits for them.
std::vector<int> calls[kMaxRuns];
std::vector<int> answers[kMaxRuns];

constexpr int kPlainMark = -1, kDefaultMark = -100;
int OwnerMark(const void *o) { return -10 - int(static_cast<const int *>(o) - owners); }

int Plain(WPARAM run, LPARAM) { return calls[run].push_back(kPlainMark), 0; }
int WithParam(WPARAM run, LPARAM, LPARAM serial) { return calls[run].push_back(int(serial)), answers[run][serial]; }
int WithObject(void *o, WPARAM run, LPARAM) { return calls[run].push_back(OwnerMark(o)), 0; }
int WithObjectParam(void *, WPARAM run, LPARAM, LPARAM serial) {
  return calls[run].push_back(int(serial)), answers[run][serial];
}
int DefaultAnswering(WPARAM run, LPARAM) { return calls[run].push_back(kDefaultMark), 42; }
int DefaultSilent(WPARAM run, LPARAM) { return calls[run].push_back(kDefaultMark), 0; }

struct Slot {
  SubscriberKind kind = SubscriberKind::Free;
  int owner = -1;
  int mark = 0;  // what the call logs
  int answer = 0;
};

struct ModelEvent {
  HHOOKEVENT handle;
  int id;
  std::vector<Slot> slots;  // exactly subscriberCount of them
  std::optional<int> defaultAnswer;
};

// One run of the model: `index` picks the run's log, answers and owners. A shared run
// (`exclusive` false) has the registry only in part, so it leaves out what looks at all of it
// (the event count, the ids to come, foreign handles, stale handles whose records another run
// may have taken over) and checks the registry's order under the others' changes.
struct ModelRun {
  int index = 0;
  bool exclusive = true;
};

class EventModel {
 public:
  EventModel(const ModelRun &run, unsigned seed) : run_(run), random_(seed) {
    const std::string prefix = run.exclusive ? "" : "T" + std::to_string(run.index) + "/";
    for (int i = 0; i < 8; ++i) names_.push_back(prefix + "Model/Event/" + std::to_string(i));
    names_.push_back(prefix + "ev");
    names_.push_back(prefix + "EV");
    names_.push_back(prefix + std::string(70 - prefix.size(), 'y'));  // stored as its first 63 characters
    names_.push_back(prefix + std::string(63 - prefix.size(), 'y'));
    if (run.exclusive) {
      nextId_ = hookId;
      builtIns_ = hooks.count;
    }
  }
  ~EventModel() {
    for (auto &[name, e] : events_) DestroyHookableEvent(e.handle);
  }

  void Step() {
    switch (random_() % 9) {
      case 0:
        Create();
        break;
      case 1:
        if (random_() % 3 == 0) Destroy();
        break;
      case 2:
      case 3:
        Subscribe();
        break;
      case 4:
        Unsubscribe();
        break;
      case 5:
        SetDefault();
        break;
      case 6:
        if (random_() % 4 == 0) KillOwner();
        break;
      default:
        Notify();
    }
    ExpectHooksConsistent();
    csHooks.Enter();
    if (run_.exclusive) {
      EXPECT_EQ(hooks.count, builtIns_ + int(events_.size()));
    }
    for (auto &[name, e] : events_)
      EXPECT_EQ(static_cast<THook *>(e.handle)->subscriberCount, int(e.slots.size())) << name;
    csHooks.Leave();
  }

 private:
  const std::string &AnyName() { return names_[random_() % names_.size()]; }
  static std::string Stored(const std::string &name) { return name.substr(0, 63); }
  ModelEvent *Find(const std::string &name) {
    auto it = events_.find(Stored(name));
    return it == events_.end() ? nullptr : &it->second;
  }
  // A live handle, or now and then one of a destroyed event (which may share a live address).
  HHOOKEVENT AnyHandle() {
    if (run_.exclusive && !stale_.empty() && random_() % 4 == 0) return stale_[random_() % stale_.size()];
    if (events_.empty()) return nullptr;
    auto it = events_.begin();
    std::advance(it, random_() % events_.size());
    return it->second.handle;
  }
  ModelEvent *ByHandle(HHOOKEVENT h) {
    for (auto &[name, e] : events_)
      if (e.handle == h) return &e;
    return nullptr;
  }
  int Owner(int pick) const { return run_.index * kOwnersPerRun + pick; }

  void Create() {
    const std::string &name = AnyName();
    const bool fresh = !Find(name);
    HHOOKEVENT h = CreateHookableEvent(name.c_str());
    ASSERT_EQ(h != nullptr, fresh) << name << " hookId " << hookId;
    if (!fresh) return;
    const int id = static_cast<THook *>(h)->id;
    if (run_.exclusive) {
      EXPECT_EQ(id, nextId_++);
    }
    events_[Stored(name)] = {h, id, {}, {}};
    ids_.push_back(id);
  }

  void Destroy() {
    HHOOKEVENT h = AnyHandle();
    ModelEvent *e = ByHandle(h);
    EXPECT_EQ(DestroyHookableEvent(h), e ? 0 : 1);
    if (!e) return;
    stale_.push_back(h);
    for (auto it = events_.begin(); it != events_.end(); ++it)
      if (&it->second == e) {
        events_.erase(it);
        break;
      }
  }

  void Subscribe() {
    const std::string &name = AnyName();
    std::vector<int> &runAnswers = answers[run_.index];
    Slot slot;
    slot.kind = SubscriberKind(1 + int(random_() % 4));  // one of the handler kinds
    const int serial = int(runAnswers.size());
    runAnswers.push_back(random_() % 4 == 0 ? 1 + int(random_() % 5) : 0);
    if (BindsObject(slot.kind)) slot.owner = Owner(int(random_() % kOwnersPerRun));
    HHOOKSUB h;
    switch (slot.kind) {
      case SubscriberKind::Plain:
        h = HookEvent(name.c_str(), Plain);
        slot.mark = kPlainMark;
        break;
      case SubscriberKind::WithParam:
        h = HookEventParam(name.c_str(), WithParam, serial);
        slot.mark = serial;
        slot.answer = runAnswers[serial];
        break;
      case SubscriberKind::WithObject:
        h = HookEventObj(name.c_str(), WithObject, &owners[slot.owner]);
        slot.mark = -10 - slot.owner;
        break;
      default:  // SubscriberKind::WithObjectParam
        h = HookEventObjParam(name.c_str(), WithObjectParam, &owners[slot.owner], serial);
        slot.mark = serial;
        slot.answer = runAnswers[serial];
    }
    // Subscriptions look the name up uncut: a name longer than 63 characters finds no event.
    auto it = events_.find(name);
    ModelEvent *e = it == events_.end() ? nullptr : &it->second;
    if (!e) {
      EXPECT_EQ(h, nullptr) << name;
      return;
    }
    e->slots.push_back(slot);
    // The slot after the last one in use: a trimmed slot's number comes back.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(h), (uintptr_t(e->id) << 16) | e->slots.size()) << name;
    issued_.push_back(h);
  }

  // UnhookEvent as the model sees it; 0 when a slot below the count was freed.
  static int Unhook(ModelEvent *e, int slotNumber) {
    if (!e || slotNumber < 1 || slotNumber > int(e->slots.size())) return 1;
    e->slots[slotNumber - 1] = Slot{};
    while (!e->slots.empty() && e->slots.back().kind == SubscriberKind::Free) e->slots.pop_back();
    return 0;
  }

  // Anything at all; a shared run keeps to the ids of its own events, live or destroyed (ids
  // are never given twice), with any slot number.
  HHOOKSUB AnyHookHandle() {
    if (run_.exclusive) return reinterpret_cast<HHOOKSUB>(uintptr_t(random_() % 0x1000000));
    if (ids_.empty()) return nullptr;
    return reinterpret_cast<HHOOKSUB>(uintptr_t(ids_[random_() % ids_.size()]) << 16 | (random_() % 8));
  }

  void Unsubscribe() {
    HHOOKSUB h = nullptr;
    const unsigned pick = random_() % 10;
    if (pick < 8 && !issued_.empty()) {
      h = issued_[random_() % issued_.size()];
    } else if (pick == 8) {
      h = AnyHookHandle();
    }
    const uintptr_t value = reinterpret_cast<uintptr_t>(h);
    ModelEvent *e = nullptr;
    for (auto &[name, ev] : events_)
      if (uintptr_t(ev.id) == value >> 16) e = &ev;
    EXPECT_EQ(UnhookEvent(h), Unhook(e, int(value & 0xFFFF)));
  }

  void SetDefault() {
    HHOOKEVENT h = AnyHandle();
    const unsigned pick = random_() % 3;
    SOR_HOOK fn = pick == 0 ? nullptr : pick == 1 ? DefaultAnswering : DefaultSilent;
    EXPECT_EQ(SetHookDefaultForHookableEvent(h, fn), 0);
    if (ModelEvent *e = ByHandle(h)) {
      e->defaultAnswer.reset();
      if (fn) e->defaultAnswer = fn == DefaultAnswering ? 42 : 0;
    }
  }

  void KillOwner() {
    const int owner = Owner(int(random_() % kOwnersPerRun));
    KillObjectEventHooks(&owners[owner]);
    for (auto &[name, e] : events_)
      for (int i = int(e.slots.size()); i >= 1; --i)
        if (i <= int(e.slots.size()) && BindsObject(e.slots[i - 1].kind) && e.slots[i - 1].owner == owner)
          Unhook(&e, i);
  }

  // Through NotifyEventHooks, which validates the handle (on the main thread for a worker), or
  // for a live event now and then straight through CallHookSubscribers on this thread.
  void Notify() {
    HHOOKEVENT h = AnyHandle();
    const ModelEvent *e = ByHandle(h);
    std::vector<int> expectedCalls;
    int expected = -1;
    if (e) {
      expected = 0;
      for (const Slot &s : e->slots) {
        if (s.kind == SubscriberKind::Free) continue;
        expectedCalls.push_back(s.mark);
        if ((expected = s.answer) != 0) break;
      }
      if (e->slots.empty() && e->defaultAnswer) {
        expectedCalls.push_back(kDefaultMark);
        expected = *e->defaultAnswer;
      }
    }
    const bool direct = e && random_() % 3 == 0;
    std::vector<int> &runCalls = calls[run_.index];
    runCalls.clear();
    const WPARAM run = WPARAM(run_.index);
    EXPECT_EQ(direct ? CallHookSubscribers(h, run, 0) : NotifyEventHooks(h, run, 0), expected);
    EXPECT_EQ(runCalls, expectedCalls);
  }

  const ModelRun run_;
  std::mt19937 random_;
  int nextId_ = 0;
  int builtIns_ = 0;
  std::vector<std::string> names_;
  std::map<std::string, ModelEvent> events_;  // by stored name
  std::vector<HHOOKEVENT> stale_;
  std::vector<HHOOKSUB> issued_;
  std::vector<int> ids_;  // of every event this run created
};

class EventRegistryModelTest : public CoreTest {};

TEST_F(EventRegistryModelTest, AgreesWithReferenceModel) {
  constexpr unsigned kSeeds = 30;
  constexpr int kSteps = 2000;
  for (unsigned seed = 1; seed <= kSeeds && !HasFailure(); ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    EventModel model(ModelRun{}, seed);
    for (int step = 0; step < kSteps && !HasFailure(); ++step) model.Step();
  }
}

// The main thread runs a model of its own meanwhile, its notifications validated while the
// workers change the registry, and runs the workers' notifications between its steps.
TEST_F(EventRegistryModelTest, EachThreadAgreesWithItsModelWhileOthersChangeTheRegistry) {
  constexpr int kWorkers = 6;
  static_assert(kWorkers + 1 <= kMaxRuns);
  csHooks.Enter();
  const int before = hooks.count;
  csHooks.Leave();
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kWorkers; ++t)
    threads.emplace_back([t, &finished] {
      for (unsigned seed = 1; seed <= 5 && !testing::Test::HasFailure(); ++seed) {
        SCOPED_TRACE("thread " + std::to_string(t) + ", seed " + std::to_string(seed));
        EventModel model(ModelRun{t, false}, seed * 100 + unsigned(t));
        for (int step = 0; step < 2000 && !testing::Test::HasFailure(); ++step) model.Step();
      }
      ++finished;
    });
  // Generous: a hang fails here instead of at the test's time limit. The seeds are bounded
  // too: ids are never given twice, and a main thread that runs far ahead of its workers (on a
  // loaded machine) would use them all up; the pump below then serves the workers alone.
  const ULONGLONG deadline = GetTickCount64() + 240000;
  constexpr unsigned kMainThreadSeeds = 200;
  for (unsigned seed = 1; seed <= kMainThreadSeeds && finished.load() < kWorkers && GetTickCount64() < deadline;
       ++seed) {
    SCOPED_TRACE("main thread, seed " + std::to_string(seed));
    EventModel model(ModelRun{kWorkers, false}, seed);
    for (int step = 0; step < 500 && !HasFailure(); ++step) {
      model.Step();
      SleepEx(0, TRUE);  // the workers' notifications run here
    }
  }
  EXPECT_TRUE(PumpUntil([&] { return finished.load() == kWorkers; }));
  for (std::thread &thread : threads) thread.join();
  ExpectHooksConsistent();
  csHooks.Enter();
  EXPECT_EQ(hooks.count, before);
  csHooks.Leave();
}

}  // namespace
