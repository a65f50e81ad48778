/*
 * The main-window module. Its form is the application's main window; the title, the status
 * line inside the window and the debug channel show what the module has received: the command lines and the
 * modules-loaded stages. A command line with the word "quit" after its first argument closes the window once the
 * start-up has finished (at once when it comes later).
 */
#include "samples/trace/sample_trace.h"
#include "status_line.h"

#include <sorvela/cmdline.h>
#include <sorvela/core.h>
#include <sorvela/forms/application.h>
#include <sorvela/forms/form.h>
#include <sorvela/module.h>

#include <string>

namespace {

const char kSource[] = "shellpanel";

PLUGINLINK *pluginLink = nullptr;
// Never deleted: modules stay loaded for the life of the process, and so does their window.
sorvela::forms::Form *mainWindow = nullptr;
int commandLinesReceived = 0;
std::string stage = "loading";
bool quitRequested = false;
bool startupFinished = false;
sorvela::forms::Application::Token firstIdle = 0;

void ShowState() {
  const std::string title = "Zephan - " + std::to_string(commandLinesReceived) + " command line(s) - " + stage;
  mainWindow->SetText(title);
  ShowStatusLine(*mainWindow, title);
  SampleTrace(kSource, "Title", "text=%s", title.c_str());
}

int Visible() { return IsWindowVisible(mainWindow->Handle()) ? 1 : 0; }

// Posted, so the window closes from the message loop and not inside a notification.
void CloseSoon() { PostMessageW(mainWindow->Handle(), WM_CLOSE, 0, 0); }

int OnCommandLine(WPARAM wParam, LPARAM) {
  const SOR_COMMANDLINE *args = *reinterpret_cast<const SOR_COMMANDLINE *const *>(wParam);
  std::string list;
  for (size_t i = 0; i < args->argc; ++i) {
    list += std::string("[") + args->argv[i] + "]";
    if (i > 0 && std::string(args->argv[i]) == "quit") quitRequested = true;
  }
  ++commandLinesReceived;
  SampleTrace(kSource, "CmdLineArgsApply", "visible=%d args=%s", Visible(), list.c_str());
  ShowState();
  if (quitRequested && startupFinished) CloseSoon();
  return 0;
}

int OnModulesLoaded(WPARAM, LPARAM) {
  stage = "modules loaded";
  SampleTrace(kSource, "ModulesLoaded", "visible=%d", Visible());
  ShowState();
  return 0;
}

int OnModulesLoaded2(WPARAM, LPARAM) {
  stage = "ready";
  startupFinished = true;
  SampleTrace(kSource, "ModulesLoaded2", "visible=%d", Visible());
  ShowState();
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
  static void mInitializePluginLink(intptr_t link) {
    pluginLink = reinterpret_cast<PLUGINLINK *>(link);
    SampleTrace(kSource, "mInitializePluginLink");
  }

  static void mLoad() {
    SampleTrace(kSource, "mLoad");
    using sorvela::forms::Application;
    mainWindow = new sorvela::forms::Form("Zephan");
    SorvelaShellPanel::SShellPanel::objectSShellPanel = mainWindow;
    pluginLink->HookEvent(SORVELA_EV_CMDLINEARGSAPPLY, OnCommandLine);
    pluginLink->HookEvent(SORVELA_EV_MODULESLOADED, OnModulesLoaded);
    pluginLink->HookEvent(SORVELA_EV_MODULESLOADED2, OnModulesLoaded2);
    firstIdle = Application::AddIdle([] {
      SampleTrace(kSource, "FirstIdle");
      Application::RemoveIdle(firstIdle);
    });
    Application::AddApplicationExit([] { SampleTrace(kSource, "ApplicationExit"); });
  }
};

SOR_MODULE(sorvela::module::Class("Loader",
                                  {sorvela::module::Method<&Loader::mInitializePluginLink>("mInitializePluginLink"),
                                   sorvela::module::Method<&Loader::mLoad>("mLoad")}),
           sorvela::module::Class(
               "SorvelaShellPanel.SShellPanel", {},
               {sorvela::module::Field<&SorvelaShellPanel::SShellPanel::objectSShellPanel>("objectSShellPanel")}))
