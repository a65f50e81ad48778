// Connects the UI framework's notifications to the core while the message loop runs: each
// idle pass of the loop is one pass of the core's idle pump, and the application's exit
// starts the core's shutdown. Subscribed for the receiver's lifetime.
#pragma once

#include <sorvela/forms/application.h>

class EventReceiver {
 public:
  EventReceiver();
  ~EventReceiver();
  EventReceiver(const EventReceiver &) = delete;
  EventReceiver &operator=(const EventReceiver &) = delete;

  void OnIdle();
  void OnExit();

 private:
  sorvela::forms::Application::Token idle_;
  sorvela::forms::Application::Token exit_;
};
