// Connects the UI framework's notifications to the core while the message loop runs: each
// idle pass of the loop is one pass of the core's idle pump, and the application's exit
// starts the core's shutdown.
#pragma once

class EventReceiver {
 public:
  void OnIdle();
  void OnExit();
};
