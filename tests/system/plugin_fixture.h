// A plug-in as a plug-in author writes one: it knows the host only through the function table
// it receives when loaded, and the built-in service and event names.
#pragma once

#include <sorvela/core.h>

#include <atomic>

struct PluginReport {
  std::atomic<int> echoesServed{0};
  std::atomic<int> progressNotes{0};
  std::atomic<int> workersFinished{0};
  std::atomic<int> workersLeft{0};
  std::atomic<int> wrongAnswers{0};
  std::atomic<DWORD> echoThread{0};
  std::atomic<DWORD> progressThread{0};
  std::atomic<DWORD> modulesLoadedThread{0};
};

// Plain and extended workers the plug-in starts once the modules are loaded; when all have
// done their work, the plug-in asks the main thread to end its message loop.
constexpr int kPlainWorkers = 2;
constexpr int kExtendedWorkers = 2;
constexpr int kRequestsPerWorker = 10;

// The plug-in's entry point, as its "Load" export would be; 0 on success.
int PluginLoad(PLUGINLINK *link);
PluginReport &Report();
