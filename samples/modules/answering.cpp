// Answering: the answering machine object behind a service and a subscriber with a bound object.
#include "sample_module.h"

namespace {

const char kSource[] = "Answering";
PLUGINLINK *pluginLink = nullptr;

struct AnsweringMachine {
  const char *greeting;
  int callsTaken;
};
AnsweringMachine machine = {"leave a message", 0};

const char *ObjectName(void *object) { return object == &machine ? "machine" : "unknown"; }

// Answers the calls the machine has taken.
int Answer(void *object, INT_PTR, LPARAM) {
  auto *answering = static_cast<AnsweringMachine *>(object);
  SampleTrace(kSource, "Answer", "object=%s greeting=%s", ObjectName(object), answering->greeting);
  return ++answering->callsTaken;
}

int OnIncoming(void *object, WPARAM, LPARAM) {
  SampleTrace(kSource, "Incoming", "object=%s", ObjectName(object));
  return 0;
}

void Load() {
  pluginLink->CreateServiceFunctionObj("Answering/Answer", Answer, &machine);
  pluginLink->HookEventObj("Voicecore/Incoming", OnIncoming, &machine);
}

}  // namespace

SAMPLE_FEATURE_MODULE(kSource, pluginLink, Load);
