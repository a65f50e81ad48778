// What the registries hold at one moment, by name, for tools that show an author what a
// plug-in registered (zephan-inspect). Read under each registry's own lock; the handlers'
// addresses are given so that the caller can name the code behind them.
#pragma once

#include <sorvela/core.h>

#include <string>
#include <vector>

namespace host_core {

struct ListedService {
  std::string name;
  const char *form;  // "plain", "param", "object" or "object-param"
  const void *handler;
};

struct ListedSubscriber {
  const char *form;     // as a service's, or "message"
  const void *handler;  // a message subscriber's window
};

struct ListedEvent {
  std::string name;
  std::vector<ListedSubscriber> subscribers;  // in calling order
  bool hasDefaultHook;
};

struct ListedWait {
  HANDLE handle;
  std::string service;
};

struct CoreListing {
  std::vector<ListedService> services;  // by name
  std::vector<ListedEvent> events;      // by name
  std::vector<DWORD> threads;           // registered threads, by id
  std::vector<ListedWait> waits;        // in table order
};

// Main thread only (the wait table is the main thread's), while the core runs.
CoreListing ListCore();

}  // namespace host_core
