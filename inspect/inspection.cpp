/*
 * Subtracts one listing of the core from a later one to find what a plug-in added. InspectPlugin
 * lists the core once its own threads run, tries the file as a module and then as a native
 * plug-in, lets the modules-loaded stages run, and passes both listings to Difference. The kind
 * and Load's answer travel separately, because no listing holds them. ListBuiltIns shares the same
 * start and stop but loads nothing.
 */
#include "inspection.h"

#include "forms/plugin_start.h"
#include "system/host_core.h"

#include <algorithm>

using host_core::CoreListing;
using host_core::ListedEvent;
using host_core::ListedSubscriber;
using sorvela::forms::Module;
using sorvela::forms::ModuleError;
using sorvela::forms::ModuleStatus;
using sorvela::forms::NativeLibrary;

namespace {

// Making one side a std::string compares the form by its text, not by address.
bool SameSubscriber(const ListedSubscriber &a, const ListedSubscriber &b) {
  return a.handler == b.handler && std::string(a.form) == b.form;
}

// The pointer leads into `listing`, so it is good only while that listing lives unchanged.
const ListedEvent *EventNamed(const CoreListing &listing, const std::string &name) {
  for (const ListedEvent &event : listing.events)
    if (event.name == name) return &event;
  return nullptr;
}

// Everything in `after` that `before` did not hold.
Registered Difference(const CoreListing &before, const CoreListing &after) {
  Registered registered;
  for (const auto &service : after.services)
    if (std::none_of(before.services.begin(), before.services.end(),
                     [&](const auto &old) { return old.name == service.name; }))
      registered.services.push_back(service);
  for (const ListedEvent &event : after.events) {
    const ListedEvent *old = EventNamed(before, event.name);
    if (old == nullptr) registered.eventsCreated.push_back(event.name);
    // A copy, because each match below is struck from it. One old entry thus accounts for one new
    // entry: with a handler hooked once before and twice after, the first is matched and erased,
    // and the second is reported. A newly created event starts with nothing to match, so all its
    // subscribers are reported.
    std::vector<ListedSubscriber> unmatched = old ? old->subscribers : std::vector<ListedSubscriber>();
    for (const ListedSubscriber &subscriber : event.subscribers) {
      const auto same = std::find_if(unmatched.begin(), unmatched.end(),
                                     [&](const ListedSubscriber &s) { return SameSubscriber(s, subscriber); });
      if (same != unmatched.end()) {
        unmatched.erase(same);
        continue;
      }
      // An event that was already there before the start counts as built-in.
      registered.eventsHooked.push_back({event.name, subscriber, old != nullptr});
    }
  }
  for (DWORD thread : after.threads)
    if (std::find(before.threads.begin(), before.threads.end(), thread) == before.threads.end())
      registered.threads.push_back(thread);
  // Handle and service must both match; a known handle tied to another service is a new entry.
  for (const auto &wait : after.waits)
    if (std::none_of(before.waits.begin(), before.waits.end(),
                     [&](const auto &old) { return old.handle == wait.handle && old.service == wait.service; }))
      registered.waits.push_back(wait);
  return registered;
}

sorvela::forms::PluginCodeRunners CoreRunners() { return {host_core::RunLoad, host_core::RunModuleStart}; }

// As the host starts a file: a module by its class "Loader", else a native plug-in by "Load".
ModuleStatus StartAsTheHostWould(const std::string &path, Registered *registered) {
  Module module;
  ModuleStatus status = sorvela::forms::StartModule(path, host_core::FunctionTable(), &module, CoreRunners());
  registered->kind = "module";
  // Only NotAModule leads to the second attempt. A module that was recognised but failed keeps its
  // own error and is not tried again as a native plug-in.
  if (status.error != ModuleError::NotAModule) return status;
  NativeLibrary library;
  const ModuleStatus native = sorvela::forms::StartNativePlugin(path, host_core::FunctionTable(), &library,
                                                                &registered->loadResult, CoreRunners());
  registered->kind = "native plug-in";
  if (native.error == ModuleError::NotAModule)
    return {ModuleError::NotAModule, status.description + ", nor a native plug-in: it has no export \"Load\""};
  return native;
}

// The core as the host runs it once its plug-ins are loaded, so that its own compaction thread
// is listed before the plug-in's start and not taken for the plug-in's.
bool StartWholeCore() {
  if (!host_core::Start()) return false;
  host_core::StartHeapCompaction();
  return true;
}

}  // namespace

InspectionResult InspectPlugin(const std::string &path) {
  InspectionResult result;
  if (!StartWholeCore()) {
    result.failure = "The plug-in core could not start (out of memory or system resources)";
    return result;
  }
  // Must come after the core's start and before the file's, or built-ins would be reported as the
  // plug-in's.
  const CoreListing before = host_core::ListCore();
  Registered registered;
  const ModuleStatus status = StartAsTheHostWould(path, &registered);
  if (status.ok()) {
    // The rest of the host's start: the modules-loaded stages, where plug-ins meet each other.
    host_core::NotifyModulesLoaded();
    // This assignment replaces the whole struct, so the kind and Load's answer are copied in again
    // afterwards.
    result.registered = Difference(before, host_core::ListCore());
    result.registered.kind = registered.kind;
    result.registered.loadResult = registered.loadResult;
    result.ok = true;
  } else {
    result.failure = status.description;
  }
  // Reached after a failed start too, since the core is running by then.
  host_core::BeginShutdown();
  host_core::Stop();
  return result;
}

// An empty listing means the core did not start; the caller tells failure by the missing services.
CoreListing ListBuiltIns() {
  CoreListing listing;
  if (!StartWholeCore()) return listing;
  listing = host_core::ListCore();
  host_core::BeginShutdown();
  host_core::Stop();
  return listing;
}
