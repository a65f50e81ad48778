#include <sorvela/forms/application.h>

#include <sorvela/forms/form.h>

#include "application_platform.h"
#include "contain_exceptions.h"
#include "platform/drain/message_drain.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

namespace sorvela::forms {
namespace {

std::atomic<Application::Token> lastToken{0};
std::atomic<bool> visualStyles{false};
std::atomic<bool> compatibleTextRendering{false};

class Event {
 public:
  Application::Token Add(Application::Handler handler) {
    const Application::Token token = ++lastToken;
    std::lock_guard<std::mutex> guard(lock_);
    handlers_.emplace_back(token, std::move(handler));
    return token;
  }

  void Remove(Application::Token token) {
    std::lock_guard<std::mutex> guard(lock_);
    std::erase_if(handlers_, [token](const auto &entry) { return entry.first == token; });
  }

  // Runs the handlers subscribed when it was raised; false when there were none.
  bool Raise() {
    std::vector<std::pair<Application::Token, Application::Handler>> snapshot;
    {
      std::lock_guard<std::mutex> guard(lock_);
      snapshot = handlers_;
    }
    for (auto &entry : snapshot) {
      // A failing handler must not take the message loop (and the handlers after it) down.
      ContainExceptions(entry.second, [](const char *text) {
        OutputDebugStringA(
            (std::string("Application: an event handler failed") + (text ? std::string(": ") + text : "")).c_str());
      });
    }
    return !snapshot.empty();
  }

 private:
  std::mutex lock_;
  std::vector<std::pair<Application::Token, Application::Handler>> handlers_;
};

Event &IdleEvent() {
  static Event event;
  return event;
}

Event &ExitEvent() {
  static Event event;
  return event;
}

}  // namespace

void Application::EnableVisualStyles() {
  if (!visualStyles.exchange(true)) PlatformEnableVisualStyles();
}

// Forms here draw no text of their own, so this is a recorded setting for whoever draws.
void Application::SetCompatibleTextRenderingDefault(bool useCompatibleTextRendering) {
  if (AnyFormCreated()) {
    OutputDebugStringA("Application: SetCompatibleTextRenderingDefault ignored, a window already exists");
    return;
  }
  compatibleTextRendering.store(useCompatibleTextRendering);
}

bool Application::VisualStylesEnabled() { return visualStyles.load(); }
bool Application::CompatibleTextRenderingDefault() { return compatibleTextRendering.load(); }

std::string Application::ExecutablePath() { return PlatformExecutablePath(); }
std::vector<std::string> Application::CommandLineArgs() { return PlatformCommandLineArgs(); }

Application::Token Application::AddIdle(Handler handler) { return IdleEvent().Add(std::move(handler)); }
void Application::RemoveIdle(Token token) { IdleEvent().Remove(token); }
Application::Token Application::AddApplicationExit(Handler handler) { return ExitEvent().Add(std::move(handler)); }
void Application::RemoveApplicationExit(Token token) { ExitEvent().Remove(token); }

namespace {
std::atomic<void (*)()> exitRequestObserver{nullptr};
}  // namespace

void Application::SetExitRequestObserver(void (*observer)()) { exitRequestObserver.store(observer); }

void TellExitRequested() {
  if (void (*observer)() = exitRequestObserver.load()) observer();
}

namespace {
std::atomic<int> runsActive{0};
std::atomic<void (*)()> endBeforeRunHandler{nullptr};
std::atomic<bool> exitRaising{false};

// The exit handlers run once: whoever comes second finds them running.
void RaiseExitOnce() {
  if (exitRaising.exchange(true)) return;
  ExitEvent().Raise();
  exitRaising.store(false);
}
}  // namespace

void Application::SetEndBeforeRunHandler(void (*handler)()) { endBeforeRunHandler.store(handler); }

void EndApplicationNow() {
  TellExitRequested();
  if (runsActive.load() > 0)
    RaiseExitOnce();
  else if (void (*handler)() = endBeforeRunHandler.load())
    handler();
  std::fflush(nullptr);
  std::_Exit(0);
}

void Application::Run(Form &mainForm) {
  // Counted from the form's Show: its plug-ins already run their part of the loop's work there.
  ++runsActive;
  mainForm.Show();
  {
    ShutdownRequests shutdownRequests(mainForm.Handle());
    // The loop ends when the main form is gone or someone posted WM_QUIT.
    while (mainForm.IsOpen() && DrainMessages() && mainForm.IsOpen()) {
      if (!IdleEvent().Raise())
        MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, MWMO_ALERTABLE | MWMO_INPUTAVAILABLE);
    }
    RaiseExitOnce();
  }
  --runsActive;
}

}  // namespace sorvela::forms
