// Chat: a plain service and a plain subscriber.
#include "sample_module.h"

namespace {

const char kSource[] = "Chat";
PLUGINLINK *pluginLink = nullptr;

// wParam: the text to send. Answers 1 when sent.
int Send(WPARAM wParam, LPARAM) {
  SampleTrace(kSource, "Send", "text=%s", reinterpret_cast<const char *>(wParam));
  return 1;
}

int OnModulesLoaded(WPARAM, LPARAM) {
  SampleTrace(kSource, "ModulesLoaded");
  return 0;
}

void Load() {
  pluginLink->CreateServiceFunction("Chat/Send", Send);
  pluginLink->HookEvent(SORVELA_EV_MODULESLOADED, OnModulesLoaded);
}

}  // namespace

SAMPLE_FEATURE_MODULE(kSource, pluginLink, Load);
