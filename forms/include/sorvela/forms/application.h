// The application object of the process: start-up settings, the message loop around the main
// form, and the Idle and ApplicationExit events.
//
// How the loop turns: Run shows the form, then repeatedly removes and dispatches every queued
// message; each time the queue is empty it raises Idle, and when Idle returns it looks at the
// queue again. An Idle handler is therefore expected to wait (message-aware, alertably) until
// there is input; with no Idle handler the loop itself waits that way. When the main form has
// been destroyed the loop ends, ApplicationExit is raised once, and Run returns. All handlers
// run on the thread that called Run.
//
// Traps:
//  1. A handler may subscribe or unsubscribe (itself too) while it runs; the change applies
//     from the next time the event is raised.
//  2. On Linux SIGINT, SIGTERM and SIGHUP close the main form while Run is active, so the
//     application ends in its normal order. On Windows a console's Ctrl-C, close and shutdown
//     requests do the same, and so do logoff and system shutdown (WM_ENDSESSION), which then
//     hold the session until the process has ended.
#pragma once

#include <sorvela/forms/export.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sorvela::forms {

class Form;

class SORVELA_FORMS_API Application {
 public:
  using Handler = std::function<void()>;
  using Token = std::uint64_t;  // 0 is never a valid token

  Application() = delete;

  // Start-up settings, to be called before the first window exists.
  static void EnableVisualStyles();
  static void SetCompatibleTextRenderingDefault(bool useCompatibleTextRendering);
  static bool VisualStylesEnabled();
  static bool CompatibleTextRenderingDefault();

  // Full path of the running executable, UTF-8.
  static std::string ExecutablePath();
  // The process's command line as it was started, UTF-8: element 0 is the program as named
  // at the start, the arguments follow (on Windows split by the usual rules).
  static std::vector<std::string> CommandLineArgs();

  static Token AddIdle(Handler handler);
  static void RemoveIdle(Token token);
  static Token AddApplicationExit(Handler handler);
  static void RemoveApplicationExit(Token token);

  // Called, on the thread that received it, with each outside request to end (a signal, a
  // console's Ctrl-C or close, the end of the session) before it closes the main form: for a
  // host that must notice when its main thread cannot act on one. Null for none.
  static void SetExitRequestObserver(void (*observer)());
  // Called on the main thread when the process must end before Run's loop has run (the desktop
  // toolkit met the display's end inside a call it cannot return from while the application
  // starts): it stops what the start has begun, then the process ends with 0. Null for none.
  static void SetEndBeforeRunHandler(void (*handler)());

  // Shows mainForm and runs the message loop on the calling thread until the form is closed.
  static void Run(Form &mainForm);
};

}  // namespace sorvela::forms
