#include "system/core_listing.h"

#include <algorithm>

#include "core/core_section.h"
#include "core/hooks.h"
#include "core/services.h"
#include "system/system_module.h"
#include "system/thread_registry.h"

namespace host_core {
namespace {

const char *FormName(ServiceForm form) {
  switch (form) {
    case ServiceForm::Plain:
      return "plain";
    case ServiceForm::WithParam:
      return "param";
    case ServiceForm::WithObject:
      return "object";
    case ServiceForm::WithObjectParam:
      return "object-param";
  }
  return "unknown";
}

ListedSubscriber SubscriberOf(const THookSubscriber &slot) {
  switch (slot.type) {
    case SubscriberKind::Plain:
      return {"plain", reinterpret_cast<const void *>(slot.hookProc.plain)};
    case SubscriberKind::WithParam:
      return {"param", reinterpret_cast<const void *>(slot.hookProc.withParam)};
    case SubscriberKind::WithObject:
      return {"object", reinterpret_cast<const void *>(slot.hookProc.withObject)};
    case SubscriberKind::WithObjectParam:
      return {"object-param", reinterpret_cast<const void *>(slot.hookProc.withObjectParam)};
    case SubscriberKind::Message:
      return {"message", slot.hookProc.hwnd};
    case SubscriberKind::Free:
      break;
  }
  return {nullptr, nullptr};
}

void ListServices(CoreListing *listing) {
  CoreSection section;
  csServices.Enter();
  for (int i = 0; i < services.count; ++i) {
    const auto *service = static_cast<const TService *>(services.items[i]);
    // Every form's handler sits at the same place in the union.
    listing->services.push_back(
        {service->name, FormName(service->type), reinterpret_cast<const void *>(service->serviceProc.plain)});
  }
  csServices.Leave();
  std::sort(listing->services.begin(), listing->services.end(),
            [](const ListedService &a, const ListedService &b) { return a.name < b.name; });
}

void ListEvents(CoreListing *listing) {
  CoreSection section;
  csHooks.Enter();
  for (int i = 0; i < hooks.count; ++i) {
    const auto *hook = static_cast<const THook *>(hooks.items[i]);
    ListedEvent event{hook->name, {}, hook->pfnHook != nullptr};
    for (int slot = 0; slot < hook->subscriberCount; ++slot) {
      const ListedSubscriber subscriber = SubscriberOf(hook->subscribers[slot]);
      if (subscriber.form != nullptr) event.subscribers.push_back(subscriber);
    }
    listing->events.push_back(std::move(event));
  }
  csHooks.Leave();
}

}  // namespace

CoreListing ListCore() {
  CoreListing listing;
  ListServices(&listing);
  ListEvents(&listing);
  listing.threads = RegisteredThreadIds();
  for (int i = 0; i < waitObjectCount; ++i)
    listing.waits.push_back({hWaitObjects[i], pszWaitServices[i] != nullptr ? pszWaitServices[i] : ""});
  return listing;
}

}  // namespace host_core
