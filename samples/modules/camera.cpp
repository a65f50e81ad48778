// Camera: once every module is loaded it uses the others' services, one of each handler form,
// and asks whether the application may exit; it never objects to an exit itself.
#include "sample_module.h"

namespace {

const char kSource[] = "Camera";
PLUGINLINK *pluginLink = nullptr;

void Use(const char *service, const char *text) {
  const int result = pluginLink->CallService(service, reinterpret_cast<WPARAM>(text), 0);
  SampleTrace(kSource, "Called", "service=%s result=%d", service, result);
}

int OnModulesLoaded2(WPARAM, LPARAM) {
  Use("Voicecore/Dial", "555-0100");
  Use("Chat/Send", "snapshot");
  Use("Texting/Send", "snapshot");
  Use("Answering/Answer", "snapshot");
  Use("Recents/Add", "555-0100");
  Use("Camera/NoSuchService", "snapshot");
  SampleTrace(kSource, "OkToExit", "result=%d", pluginLink->CallService(SORVELA_SVC_OKTOEXIT, 0, 0));
  return 0;
}

int OnOkToExit(WPARAM, LPARAM) {
  SampleTrace(kSource, "OkToExitAsked");
  return 0;
}

void Load() {
  pluginLink->HookEvent(SORVELA_EV_MODULESLOADED2, OnModulesLoaded2);
  pluginLink->HookEvent(SORVELA_EV_OKTOEXIT, OnOkToExit);
}

}  // namespace

SAMPLE_FEATURE_MODULE(kSource, pluginLink, Load);
