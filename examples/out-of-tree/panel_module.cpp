/*
 * An example main-window module, built against an installed host. It takes the place of
 * plugins/shellpanel.dll: besides "Loader" it has the class "SorvelaShellPanel.SShellPanel",
 * whose static field "objectSShellPanel" holds the main window once mLoad has run. The window's
 * title shows the last command line; a command line with the word "quit" closes the window,
 * but never before the start-up has finished.
 */
#include <sorvela/cmdline.h>
#include <sorvela/core.h>
#include <sorvela/forms/application.h>
#include <sorvela/forms/form.h>
#include <sorvela/module.h>

#include <cstdint>
#include <string>

namespace {

PLUGINLINK *pluginLink = nullptr;
sorvela::forms::Form *mainWindow = nullptr;  // lives as long as the process, like the module
bool startupFinished = false;
bool quitRequested = false;

// One line on the debug output channel: "example panel <event> tid=<thread>[ <detail>]".
void Report(const std::string &event, const std::string &detail) {
  std::string line = "example panel " + event + " tid=" + std::to_string(GetCurrentThreadId());
  if (!detail.empty()) line += " " + detail;
  OutputDebugStringA(line.c_str());
}

// The host does not ask by itself whether the application may close, so the module that
// offers to quit asks the others first. The close is posted, so the window closes from the
// message loop and not inside a notification.
void CloseSoon() {
  if (pluginLink->CallService(SORVELA_SVC_OKTOEXIT, 0, 0) != 1) {
    Report("ExitRefused", {});
    return;
  }
  PostMessageW(mainWindow->Handle(), WM_CLOSE, 0, 0);
}

int OnCommandLine(WPARAM wParam, LPARAM) {
  const SOR_COMMANDLINE *args = *reinterpret_cast<const SOR_COMMANDLINE *const *>(wParam);
  std::string list;
  for (size_t i = 0; i < args->argc; ++i) {
    list += std::string(i ? " " : "") + args->argv[i];
    if (std::string(args->argv[i]) == "quit") quitRequested = true;
  }
  mainWindow->SetText("Example phone - " + list);
  Report("CommandLine", "args=" + list);
  if (quitRequested && startupFinished) CloseSoon();
  return 0;
}

// The last start-up stage: from here on the window may close.
int OnModulesLoaded2(WPARAM, LPARAM) {
  startupFinished = true;
  Report("Ready", {});
  if (quitRequested) CloseSoon();
  return 0;
}

}  // namespace

namespace SorvelaShellPanel {
struct SShellPanel {
  static sorvela::forms::Form *objectSShellPanel;
};
sorvela::forms::Form *SShellPanel::objectSShellPanel = nullptr;
}  // namespace SorvelaShellPanel

struct Loader {
  static void mInitializePluginLink(intptr_t link) { pluginLink = reinterpret_cast<PLUGINLINK *>(link); }

  // Runs on the main thread, which therefore owns the window.
  static void mLoad() {
    mainWindow = new sorvela::forms::Form("Example phone");
    SorvelaShellPanel::SShellPanel::objectSShellPanel = mainWindow;
    pluginLink->HookEvent(SORVELA_EV_CMDLINEARGSAPPLY, OnCommandLine);
    pluginLink->HookEvent(SORVELA_EV_MODULESLOADED2, OnModulesLoaded2);
    sorvela::forms::Application::AddApplicationExit([] { Report("ApplicationExit", {}); });
    Report("mLoad", {});
  }
};

SOR_MODULE(sorvela::module::Class("Loader",
                                  {sorvela::module::Method<&Loader::mInitializePluginLink>("mInitializePluginLink"),
                                   sorvela::module::Method<&Loader::mLoad>("mLoad")}),
           sorvela::module::Class(
               "SorvelaShellPanel.SShellPanel", {},
               {sorvela::module::Field<&SorvelaShellPanel::SShellPanel::objectSShellPanel>("objectSShellPanel")}))
