// Recents: the list of recent calls behind a service and a subscriber with a bound object and
// parameter; it keeps the numbers that command lines bring.
#include "sample_module.h"

#include <sorvela/cmdline.h>

#include <string>
#include <vector>

namespace {

const char kSource[] = "Recents";
const LPARAM kCapacity = 50;
const LPARAM kFromCommandLine = 7;
PLUGINLINK *pluginLink = nullptr;
std::vector<std::string> recentCalls;

// wParam: a number. Answers the entries held.
int Add(void *object, WPARAM wParam, LPARAM, LPARAM capacity) {
  auto *calls = static_cast<std::vector<std::string> *>(object);
  if (static_cast<LPARAM>(calls->size()) < capacity) calls->push_back(reinterpret_cast<const char *>(wParam));
  SampleTrace(kSource, "Add", "number=%s param=%ld", calls->back().c_str(), static_cast<long>(capacity));
  return static_cast<int>(calls->size());
}

int OnCommandLine(void *object, WPARAM wParam, LPARAM, LPARAM origin) {
  const SOR_COMMANDLINE *args = *reinterpret_cast<const SOR_COMMANDLINE *const *>(wParam);
  auto *calls = static_cast<std::vector<std::string> *>(object);
  // The list keeps the newest entries only, so a long-running host does not grow with it.
  if (static_cast<LPARAM>(calls->size()) >= kCapacity) calls->erase(calls->begin());
  calls->push_back(args->argv[0]);
  SampleTrace(kSource, "CmdLineArgsApply", "argc=%lu param=%ld", static_cast<unsigned long>(args->argc),
              static_cast<long>(origin));
  return 0;
}

void Load() {
  pluginLink->CreateServiceFunctionObjParam("Recents/Add", Add, &recentCalls, kCapacity);
  pluginLink->HookEventObjParam(SORVELA_EV_CMDLINEARGSAPPLY, OnCommandLine, &recentCalls, kFromCommandLine);
}

}  // namespace

SAMPLE_FEATURE_MODULE(kSource, pluginLink, Load);
