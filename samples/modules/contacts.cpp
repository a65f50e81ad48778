// Contacts: a window that subscribes by message, and an event of its own that a default hook
// answers while nobody subscribes to it.
#include "sample_module.h"

namespace {

const char kSource[] = "Contacts";
// Messages from WM_APP up are free for applications, so this one cannot be mistaken for a system
// message.
const UINT kModulesLoadedMessage = WM_APP + 1;
const int kUnknownContact = -2;
PLUGINLINK *pluginLink = nullptr;
HHOOKEVENT hLookupEvent = nullptr;

int LookupDefault(WPARAM, LPARAM) {
  SampleTrace(kSource, "LookupDefault");
  return kUnknownContact;
}

// Everything but the subscribed message must reach DefWindowProcW: this procedure already runs
// inside CreateWindowExW, which fails if WM_NCCREATE is not answered with TRUE.
LRESULT CALLBACK ContactsWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != kModulesLoadedMessage) return DefWindowProcW(hwnd, message, wParam, lParam);
  SampleTrace(kSource, "ModulesLoaded", "via=message");
  // With no subscriber to the event, LookupDefault supplies the answer and the trace reads
  // result=-2.
  const int answer = pluginLink->CallHookSubscribers(hLookupEvent, 0, 0);
  SampleTrace(kSource, "Lookup", "result=%d", answer);
  return 0;
}

void Load() {
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = ContactsWindowProc;
  windowClass.lpszClassName = SOR_W("SampleContactsWindow");
  RegisterClassW(&windowClass);
  // HWND_MESSAGE makes a message-only window: it is never shown and gets no broadcasts.
  HWND window =
      CreateWindowExW(0, windowClass.lpszClassName, SOR_W(""), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  pluginLink->HookEventMessage(SORVELA_EV_MODULESLOADED, window, kModulesLoadedMessage);
  hLookupEvent = pluginLink->CreateHookableEvent("Contacts/Lookup");
  pluginLink->SetHookDefaultForHookableEvent(hLookupEvent, LookupDefault);
}

}  // namespace

SAMPLE_FEATURE_MODULE(kSource, pluginLink, Load);
