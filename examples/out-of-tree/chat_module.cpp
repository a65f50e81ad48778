/*
 * An example feature module, built against an installed host. It takes the place of
 * plugins/Chat.dll: its class "Loader" receives the function table, publishes "Chat/Send" and
 * subscribes to "Sorvela/System/ModulesLoaded", where it uses the telephony plug-in's
 * "Voicecore/Dial" by name.
 */
#include <sorvela/core.h>
#include <sorvela/module.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

PLUGINLINK *pluginLink = nullptr;

void Report(const std::string &event, const std::string &detail) {
  std::string line = "example chat " + event + " tid=" + std::to_string(GetCurrentThreadId());
  if (!detail.empty()) line += " " + detail;
  OutputDebugStringA(line.c_str());
}

// wParam: the text to send. Answers its length.
int Send(WPARAM wParam, LPARAM) {
  const char *text = reinterpret_cast<const char *>(wParam);
  Report("Send", std::string("text=") + text);
  return static_cast<int>(std::strlen(text));
}

// Runs on the main thread once every module is loaded and the main window is shown.
int OnModulesLoaded(WPARAM, LPARAM) {
  const int digits = pluginLink->CallService("Voicecore/Dial", reinterpret_cast<WPARAM>("555-0199"), 0);
  Report("ModulesLoaded", "dial=" + std::to_string(digits));
  return 0;  // 0 lets the next subscriber run too
}

}  // namespace

struct Loader {
  static void mInitializePluginLink(intptr_t link) { pluginLink = reinterpret_cast<PLUGINLINK *>(link); }

  // An exception thrown here reaches the user as a message box that names this module.
  static void mLoad() {
    if (!pluginLink->CreateServiceFunction("Chat/Send", Send))
      throw std::runtime_error("the service Chat/Send is taken already");
    pluginLink->HookEvent(SORVELA_EV_MODULESLOADED, OnModulesLoaded);
    Report("mLoad", {});
  }
};

SOR_MODULE(sorvela::module::Class("Loader",
                                  {sorvela::module::Method<&Loader::mInitializePluginLink>("mInitializePluginLink"),
                                   sorvela::module::Method<&Loader::mLoad>("mLoad")}))
