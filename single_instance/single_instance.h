// The single-instance application base: one running instance per user and per installed
// executable, to which later starts hand their command lines.
//
// Run(commandLine) in the first process starts listening and calls OnStartup on the calling
// thread. If OnStartup has set a main form, Run then runs it with Application::Run (OnStartup's
// result is its own verdict and does not change that). Run then stops listening, calls
// OnShutdown and returns. A later process's Run hands its command line to the first and
// returns once the first has delivered it to OnStartupNextInstance. It never harms the other
// process, and when it cannot wait for the delivery it says on the debug output channel which
// way it went: taken (the first instance has queued the line and delivers it as soon as it is
// free) or not delivered (the first instance will never deliver it). A command line is either
// delivered or reported so.
//
// Delivery: OnStartupNextInstance runs on the base's one delivery thread, so command lines
// arrive whole, one at a time, in the order they were taken. Connections are read at the same
// time, so a peer that says nothing holds up no other. Delivery may run while OnStartup or the
// message loop runs on the main thread, even before OnStartup has begun. StopListening() ends
// the taking of command lines for good and delivers those already taken before it returns
// (running calls queued to the calling thread meanwhile, so a delivery that needs the main
// thread cannot deadlock it; called from a delivery, it returns at once and the rest follow
// that delivery). A later start that comes then waits until this process has left Run and
// then becomes the first instance itself (it gives up after 30 s, saying so). An exception
// that leaves OnStartup, the message loop, OnShutdown or OnStartupNextInstance is reported on
// the debug output channel and goes no further.
//
// Transport: on Linux a Unix domain socket in a directory only the user can enter
// ($XDG_RUNTIME_DIR/sorvela, else a private folder under /tmp with a random name that a record
// in ~/.sorvela keeps), named after a hash of the executable's real path, with the peer's user
// id checked and a lock file settling simultaneous starts (removed when the instance ends); a
// socket left by a crashed instance is taken over once a probe shows nobody answers. A
// directory that another user (root included) made or could reach is passed over for the next
// place, so nobody else can switch forwarding off. On Windows a named mutex and a named pipe
// that only the current user may open, under names with a random part that only the user's
// profile records (%LOCALAPPDATA%\Sorvela), so no other user can take them first. Both carry the same validated frames,
// large enough for any command line a process can be started with. If no private place can be had at all, Run says so
// on the debug output channel and runs as the first instance without listening.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace sorvela::forms {

class Form;

using CommandLine = std::vector<std::string>;  // the arguments without the program name

class WindowsFormsApplicationBase {
 public:
  WindowsFormsApplicationBase();
  virtual ~WindowsFormsApplicationBase();
  WindowsFormsApplicationBase(const WindowsFormsApplicationBase &) = delete;
  WindowsFormsApplicationBase &operator=(const WindowsFormsApplicationBase &) = delete;

  bool IsSingleInstance() const { return isSingleInstance_; }
  void SetIsSingleInstance(bool value) { isSingleInstance_ = value; }

  // Set by OnStartup when the application is to run; Run then runs it.
  Form *MainForm() const { return mainForm_; }
  void SetMainForm(Form *form) { mainForm_ = form; }

  void Run(const CommandLine &commandLine);

  // Stops taking forwarded command lines and delivers the ones taken; safe to call more
  // than once, from OnStartup and from OnStartupNextInstance.
  void StopListening();

 protected:
  // Called in the first process; the default returns true.
  virtual bool OnStartup(const CommandLine &commandLine);
  // Called in the first process, on the listener thread, for each later start; the default
  // does nothing.
  virtual void OnStartupNextInstance(const CommandLine &commandLine);
  // Called in the first process once the main form's message loop (if any) has returned and
  // nothing more is delivered; the default does nothing.
  virtual void OnShutdown();

 private:
  class Listener;
  bool isSingleInstance_ = false;
  Form *mainForm_ = nullptr;
  std::unique_ptr<Listener> listener_;
};

}  // namespace sorvela::forms
