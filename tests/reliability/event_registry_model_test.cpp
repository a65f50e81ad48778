// The event registry against a reference model over random sequences with fixed seeds: events
// created (names cut to 63 characters, duplicates refused) and destroyed, subscriptions of four
// kinds taken and dropped (slot trimming and the reuse of trimmed slot numbers, stale and
// foreign handles), default hooks, the object kill walk, and notifications whose call order and
// result must follow the stop rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/reliability/registry_checks.h"
#include "tests/system/core_fixture.h"

namespace {

int owners[3];
std::vector<int> calls;  // what each called subscriber logged, in call order
std::vector<int> answers;  // by subscription serial

constexpr int kPlainMark = -1, kDefaultMark = -100;
int OwnerMark(const void *o) { return -10 - int(static_cast<const int *>(o) - owners); }

int Plain(WPARAM, LPARAM) { return calls.push_back(kPlainMark), 0; }
int WithParam(WPARAM, LPARAM, LPARAM serial) { return calls.push_back(int(serial)), answers[serial]; }
int WithObject(void *o, WPARAM, LPARAM) { return calls.push_back(OwnerMark(o)), 0; }
int WithObjectParam(void *, WPARAM, LPARAM, LPARAM serial) { return calls.push_back(int(serial)), answers[serial]; }
int DefaultAnswering(WPARAM, LPARAM) { return calls.push_back(kDefaultMark), 42; }
int DefaultSilent(WPARAM, LPARAM) { return calls.push_back(kDefaultMark), 0; }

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

class EventModel {
 public:
  explicit EventModel(unsigned seed) : random_(seed), nextId_(hookId) {
    for (int i = 0; i < 8; ++i) names_.push_back("Model/Event/" + std::to_string(i));
    names_.push_back("ev");
    names_.push_back("EV");
    names_.push_back(std::string(70, 'y'));  // stored as its first 63 characters
    names_.push_back(std::string(63, 'y'));
  }
  ~EventModel() {
    for (auto &[name, e] : events_) DestroyHookableEvent(e.handle);
  }

  void Step() {
    switch (random_() % 9) {
      case 0: Create(); break;
      case 1: if (random_() % 3 == 0) Destroy(); break;
      case 2: case 3: Subscribe(); break;
      case 4: Unsubscribe(); break;
      case 5: SetDefault(); break;
      case 6: if (random_() % 4 == 0) KillOwner(); break;
      default: Notify();
    }
    ExpectHooksConsistent();
    EnterCriticalSection(&csHooks);
    ASSERT_EQ(hooks.count, builtIns_ + int(events_.size()));
    for (auto &[name, e] : events_) ASSERT_EQ(static_cast<THook *>(e.handle)->subscriberCount, int(e.slots.size())) << name;
    LeaveCriticalSection(&csHooks);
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
    if (!stale_.empty() && random_() % 4 == 0) return stale_[random_() % stale_.size()];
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

  void Create() {
    const std::string &name = AnyName();
    const bool fresh = !Find(name);
    HHOOKEVENT h = CreateHookableEvent(name.c_str());
    ASSERT_EQ(h != nullptr, fresh) << name;
    if (fresh) {
      events_[Stored(name)] = {h, nextId_, {}, {}};
      EXPECT_EQ(static_cast<THook *>(h)->id, nextId_++);
    }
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
    Slot slot;
    slot.kind = SubscriberKind(1 + int(random_() % 4));  // one of the handler kinds
    const int serial = int(answers.size());
    answers.push_back(random_() % 4 == 0 ? 1 + int(random_() % 5) : 0);
    if (BindsObject(slot.kind)) slot.owner = int(random_() % 3);
    HHOOKSUB h;
    switch (slot.kind) {
      case SubscriberKind::Plain: h = HookEvent(name.c_str(), Plain); slot.mark = kPlainMark; break;
      case SubscriberKind::WithParam: h = HookEventParam(name.c_str(), WithParam, serial); slot.mark = serial; slot.answer = answers[serial]; break;
      case SubscriberKind::WithObject: h = HookEventObj(name.c_str(), WithObject, &owners[slot.owner]); slot.mark = -10 - slot.owner; break;
      default:  // SubscriberKind::WithObjectParam
        h = HookEventObjParam(name.c_str(), WithObjectParam, &owners[slot.owner], serial);
        slot.mark = serial;
        slot.answer = answers[serial];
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

  void Unsubscribe() {
    HHOOKSUB h = nullptr;
    const unsigned pick = random_() % 10;
    if (pick < 8 && !issued_.empty()) {
      h = issued_[random_() % issued_.size()];
    } else if (pick == 8) {
      h = reinterpret_cast<HHOOKSUB>(uintptr_t(random_() % 0x1000000));  // anything at all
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
    const int owner = int(random_() % 3);
    KillObjectEventHooks(&owners[owner]);
    for (auto &[name, e] : events_)
      for (int i = int(e.slots.size()); i >= 1; --i)
        if (i <= int(e.slots.size()) && BindsObject(e.slots[i - 1].kind) && e.slots[i - 1].owner == owner) Unhook(&e, i);
  }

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
    calls.clear();
    EXPECT_EQ(NotifyEventHooks(h, 0, 0), expected);
    EXPECT_EQ(calls, expectedCalls);
  }

  std::mt19937 random_;
  int nextId_;
  int builtIns_ = hooks.count;
  std::vector<std::string> names_;
  std::map<std::string, ModelEvent> events_;  // by stored name
  std::vector<HHOOKEVENT> stale_;
  std::vector<HHOOKSUB> issued_;
};

class EventRegistryModelTest : public CoreTest {};

TEST_F(EventRegistryModelTest, AgreesWithReferenceModel) {
  constexpr unsigned kSeeds = 30;
  constexpr int kSteps = 2000;
  for (unsigned seed = 1; seed <= kSeeds && !HasFailure(); ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    EventModel model(seed);
    for (int step = 0; step < kSteps && !HasFatalFailure(); ++step) model.Step();
  }
}

}  // namespace
