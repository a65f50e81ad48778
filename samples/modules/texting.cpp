// Texting: a service and a subscriber with a bound parameter.
#include "sample_module.h"

#include <string>

namespace {

const char kSource[] = "texting";
const LPARAM kMaxMessageLength = 160;
const LPARAM kStage = 2;
PLUGINLINK *pluginLink = nullptr;

// wParam: the text; param: the longest text a message may carry. Answers the parts needed.
int Send(WPARAM wParam, LPARAM, LPARAM maxLength) {
  const std::string text = reinterpret_cast<const char *>(wParam);
  SampleTrace(kSource, "Send", "text=%s param=%ld", text.c_str(), static_cast<long>(maxLength));
  return static_cast<int>((text.size() + maxLength - 1) / maxLength);
}

int OnModulesLoaded2(WPARAM, LPARAM, LPARAM stage) {
  SampleTrace(kSource, "ModulesLoaded2", "param=%ld", static_cast<long>(stage));
  return 0;
}

void Load() {
  pluginLink->CreateServiceFunctionParam("Texting/Send", Send, kMaxMessageLength);
  pluginLink->HookEventParam(SORVELA_EV_MODULESLOADED2, OnModulesLoaded2, kStage);
}

}  // namespace

SAMPLE_FEATURE_MODULE(kSource, pluginLink, Load);
