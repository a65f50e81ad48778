// One inspection: a headless core (the host's own, with its system module), a plug-in file
// started in it as the host starts it, and what the file registered, found by comparing the
// registries before and after its start. The core is stopped in order before the result is
// returned.
#pragma once

#include "system/core_listing.h"

#include <string>
#include <vector>

struct HookedEvent {
  std::string event;
  host_core::ListedSubscriber subscriber;
  bool builtIn;  // the event is one of the host's own
};

struct Registered {
  std::string kind;    // "native plug-in" or "module"
  int loadResult = 0;  // what a native plug-in's Load answered
  std::vector<host_core::ListedService> services;
  std::vector<std::string> eventsCreated;
  std::vector<HookedEvent> eventsHooked;
  std::vector<DWORD> threads;
  std::vector<host_core::ListedWait> waits;
};

struct InspectionResult {
  bool ok = false;
  std::string failure;  // the host's own message when the file did not load or start
  Registered registered;
};

// Starts the core, loads and starts `path`, lists, stops the core. Main thread only, once.
InspectionResult InspectPlugin(const std::string &path);

// What the core holds with no plug-in at all: the built-ins.
host_core::CoreListing ListBuiltIns();
