// The plug-in call each thread is running: what the core called (a service or event by name,
// a queued routine, a wait-table service, a Load, a module's start, a thread function) and the
// handler's code address, from which the module holding it is worked out when a line or a
// report needs it (code_module.h).
//
// Every place where the core calls plug-in code does so inside a PluginCallScope: it is the one
// place where plug-in calls begin and end. Scopes nest (a service that calls a service); the
// record names the innermost call, and each scope puts back the one around it as it ends.
//
// Cost: the record is the thread's own; entering fills one slot and the word of calls, leaving
// stores the word back. No lock, no system call, no lookup.
#pragma once

#include <atomic>

#include "core/trace.h"
#include <cstddef>
#include <cstdint>

enum class PluginCallKind : unsigned char {
  None,              // no plug-in code running
  Service,           // name: the service
  WaitTableService,  // name: the service of a signalled wait-table handle
  Event,             // name: the event; code: the subscriber being called
  QueuedCall,        // code: the routine
  Load,              // name: the plug-in file; code: its Load
  ModuleStart,       // name: the module file
  ThreadFunction,    // code: the registered thread's function
  NotifyLockWait,    // name: the event whose notification waits; code: the thread id holding it
};

struct PluginCall {
  PluginCallKind kind;
  const char *name;  // the caller's, valid while the call runs; null where the kind has none
  const void *code;
};

// Per thread: the calls under way, outermost first. Each slot is written only by its thread;
// other threads read the innermost slot whole after reading the word of calls.
struct PluginCallRecord {
  static constexpr int kDeepest = 32;  // nested calls kept; deeper ones are counted, not kept
  // The word of calls: the depth in the low half, the outermost calls begun in the high half,
  // so that a watcher sees one long call apart from many short ones.
  static constexpr uint64_t kOutermost = uint64_t(1) << 32;
  static int DepthOf(uint64_t word) { return int(uint32_t(word)); }
  struct Slot {
    std::atomic<PluginCallKind> kind{PluginCallKind::None};
    std::atomic<const char *> name{nullptr};
    std::atomic<const void *> code{nullptr};
  };
  std::atomic<uint64_t> calls{0};
  Slot slots[kDeepest + 1];  // the last one takes the calls too deep to keep, and is never read

  static int SlotIndex(int depth) { return depth < kDeepest ? depth : kDeepest; }
  // The innermost call under way at `word` (kind None when there is none).
  PluginCall InnermostAt(uint64_t word) const {
    const int d = DepthOf(word);
    if (d <= 0) return {PluginCallKind::None, nullptr, nullptr};
    const Slot &slot = slots[d <= kDeepest ? d - 1 : kDeepest - 1];
    return {slot.kind.load(std::memory_order_relaxed), slot.name.load(std::memory_order_relaxed),
            slot.code.load(std::memory_order_relaxed)};
  }
  PluginCall Innermost() const { return InnermostAt(calls.load(std::memory_order_acquire)); }
};

inline thread_local PluginCallRecord tPluginCall;

// The trace's slice for a plug-in call of this kind, and for one subscriber of an event.
void TracePluginCallBegin(PluginCallKind kind, const char *name, const void *code);
void TraceSubscriberBegin(const char *event, const void *code);

// A handler's slice in the trace, inside its call's: an event's subscriber (see MovesTo).
template <bool kTraced>
struct TracedHandler {};
template <>
struct TracedHandler<true> {
  TracedHandler(const char *name, const void *code) { TraceSubscriberBegin(name, code); }
  ~TracedHandler() { TraceEnds(1); }
  TracedHandler(const TracedHandler &) = delete;
  TracedHandler &operator=(const TracedHandler &) = delete;
};

// Whether a scope's call shows in the trace: as the trace is set when the scope begins (most
// calls), or as its caller decided once for many (the hot paths: a call by name, a chain of
// subscribers), so that those pay one check, not one per scope and handler.
enum class TraceChoice { kAsSet, kOff, kOn };

template <TraceChoice kChoice>
class PluginCallScopeOf {
 public:
  PluginCallScopeOf(PluginCallKind kind, const char *name, const void *code)
      : before_(tPluginCall.calls.load(std::memory_order_relaxed)),
        slot_(&tPluginCall.slots[PluginCallRecord::SlotIndex(PluginCallRecord::DepthOf(before_))]) {
    slot_->kind.store(kind, std::memory_order_relaxed);
    slot_->name.store(name, std::memory_order_relaxed);
    slot_->code.store(code, std::memory_order_relaxed);
    if (PluginCallRecord::DepthOf(before_) == 0) before_ += PluginCallRecord::kOutermost;
    // release: a reader that sees the word sees the slot filled.
    tPluginCall.calls.store(before_ + 1, std::memory_order_release);
    if (Traced()) TracePluginCallBegin(kind, name, code);
  }
  // The trace is switched on once, as the core starts, before any plug-in call: a call that
  // began untraced does not end traced.
  [[gnu::always_inline]] ~PluginCallScopeOf() {
    if (Traced()) TraceEnds(1);
    tPluginCall.calls.store(before_, std::memory_order_relaxed);
  }
  PluginCallScopeOf(const PluginCallScopeOf &) = delete;
  PluginCallScopeOf &operator=(const PluginCallScopeOf &) = delete;

  // The next handler of the same call (an event's next subscriber). Traced, the caller keeps the
  // returned guard while the handler runs: the handler's slice.
  auto MovesTo(const void *code) {
    slot_->code.store(code, std::memory_order_relaxed);
    if constexpr (kChoice == TraceChoice::kOn) {
      return TracedHandler<true>(slot_->name.load(std::memory_order_relaxed), code);
    } else {
      return TracedHandler<false>{};
    }
  }

 private:
  static bool Traced() {
    if constexpr (kChoice == TraceChoice::kAsSet) return TraceOn();
    return kChoice == TraceChoice::kOn;
  }

  uint64_t before_;  // the word to put back, the count of outermost calls already advanced
  PluginCallRecord::Slot *slot_;
};

using PluginCallScope = PluginCallScopeOf<TraceChoice::kAsSet>;

// The file of the loaded module that holds `code` ("plugins/Chat.dll"), for lines about plug-in
// code outside a call; false, with `file` empty, when no module holds it.
bool ModuleFileOfCode(const void *code, char *file, size_t size);
struct CodeModule;
// Finds the module of a code address (code_module.h).
using ModuleLookup = bool (*)(const void *address, CodeModule *module);

// "service "X" of plugins/Chat.dll", "queued call plugins/Chat.dll+0x1a2b", ...; "" for None.
void DescribePluginCall(const PluginCall &call, char *text, size_t size);
// The same with another lookup; with a signal-safe one, safe in a signal handler too.
void DescribePluginCallWith(const PluginCall &call, char *text, size_t size, ModuleLookup lookup);
class SafeText;
// "plugins/Chat.dll+0x1a2b", or the bare address when no module holds it; signal-safe with a
// signal-safe lookup.
void AddCodeAddress(SafeText &text, const void *code, ModuleLookup lookup);
