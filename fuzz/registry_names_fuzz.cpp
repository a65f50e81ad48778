// Service and event names come from plug-ins, and through them from outside text. The input is
// split at NUL bytes into names; each is created, looked up, called, subscribed to, notified and
// removed again. Any name must work as a key and nothing may outlive its removal.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "system/engine.h"
#include "core/hooks.h"
#include "core/services.h"

namespace {

void Require(bool holds) {
  if (!holds) abort();
}

int Echo(WPARAM w, LPARAM) { return int(w); }
int Answer(WPARAM, LPARAM l) { return int(l); }

struct RegistrySizes {
  int services, hooks;
};

RegistrySizes Sizes() {
  CoreLockHold<ServicesLock> servicesHold(csServices);
  CoreLockHold<HooksLock> hooksHold(csHooks);
  return {services.count, hooks.count};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  Require(StartCore());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<std::string> names(1);
  for (size_t i = 0; i < size && names.size() < 64; ++i) {
    if (data[i])
      names.back().push_back(char(data[i]));
    else
      names.emplace_back();
  }
  // A name's hash depends on its bytes alone: not on where they lie, nor on what this thread
  // hashed at that address before.
  char placed[80];
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string &name = names[i];
    if (name.size() + 8 > sizeof placed) continue;
    const uint32_t hash = NameHashFunction(name.c_str());
    for (size_t offset = 0; offset < 8; ++offset) {
      memcpy(placed + offset, name.c_str(), name.size() + 1);
      Require(NameHashFunction(placed + offset) == hash);
    }
  }
  const RegistrySizes before = Sizes();
  std::vector<bool> existedBefore;
  for (const std::string &name : names) existedBefore.push_back(ServiceExists(name.c_str()) == 1);

  std::vector<HSERVICE> created;
  for (size_t i = 0; i < names.size(); ++i) {
    const char *name = names[i].c_str();
    const bool taken = ServiceExists(name) == 1;
    HSERVICE h = CreateServiceFunction(name, Echo);
    // The handle is the hash (null for hash 0); a taken hash is refused.
    Require(taken ? h == nullptr : uintptr_t(h) == NameHashFunction(name));
    Require(ServiceExists(name) == 1);
    if (!taken) {
      created.push_back(h);
      Require(CallService(name, i, 0) == int(i));
    }
  }
  std::vector<HHOOKEVENT> events;
  for (const std::string &name : names) {
    HHOOKEVENT e = CreateHookableEvent(name.c_str());
    if (!e) continue;  // a name already borne, possibly after cutting to 63 characters
    events.push_back(e);
    // Subscribing finds the event only by its stored (cut) name.
    HHOOKSUB sub = HookEvent(static_cast<THook *>(e)->name, Answer);
    Require(sub != nullptr);
    Require(NotifyEventHooks(e, 0, 5) == 5);
    Require(UnhookEvent(sub) == 0);
    Require(NotifyEventHooks(e, 0, 5) == 0);
  }
  for (HHOOKEVENT e : events) Require(DestroyHookableEvent(e) == 0);
  for (HSERVICE h : created) DestroyServiceFunction(h);
  for (size_t i = 0; i < names.size(); ++i) Require(ServiceExists(names[i].c_str()) == int(existedBefore[i]));
  const RegistrySizes after = Sizes();
  Require(after.services == before.services && after.hooks == before.hooks);
  return 0;
}
