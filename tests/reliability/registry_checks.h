// Structural checks of the core's registries, shared by the reliability tests: a failed or
// racing operation must never leave a list out of order or a count beyond its array.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "core/hooks.h"
#include "core/services.h"

inline void ExpectServicesConsistent() {
  csServices.Enter();
  EXPECT_LE(services.count, services.limit);
  for (int i = 1; i < services.count; ++i)
    EXPECT_LT(static_cast<TService *>(services.items[i - 1])->hash, static_cast<TService *>(services.items[i])->hash)
        << "services out of order at " << i;
  csServices.Leave();
}

inline void ExpectHooksConsistent() {
  csHooks.Enter();
  EXPECT_LE(hooks.count, hooks.limit);
  for (int i = 0; i < hooks.count; ++i) {
    const auto *hook = static_cast<THook *>(hooks.items[i]);
    if (i > 0) {
      EXPECT_LT(strcmp(static_cast<THook *>(hooks.items[i - 1])->name, hook->name), 0) << "events out of order";
    }
    EXPECT_GE(hook->subscriberCount, 0);
    EXPECT_LE(hook->subscriberCount, hook->slotCapacity) << hook->name;
    // An emptied array may wait for a running chain, or for the chain that has just counted
    // out to release it; a live count always has its array. Chains change both words without
    // the lock.
    auto *counted = const_cast<THook *>(hook);
    const bool waitsForChain = (std::atomic_ref<uint64_t>(counted->chainState).load() & kChainCount) != 0 ||
                               std::atomic_ref<bool>(counted->leftoversPending).load();
    if (hook->subscriberCount > 0) {
      EXPECT_NE(hook->subscribers, nullptr) << hook->name;
    } else if (!waitsForChain) {
      EXPECT_EQ(hook->subscribers, nullptr) << hook->name;
    }
    // The count is trimmed: the last slot in use is live.
    if (hook->subscriberCount > 0) {
      EXPECT_NE(hook->subscribers[hook->subscriberCount - 1].type, SubscriberKind::Free) << hook->name;
    }
  }
  csHooks.Leave();
}
