/*
 * Forwards the application's idle and exit callbacks to host_core. Both capture this, so the
 * destructor has to remove them.
 */
#include "event_receiver.h"

#include "system/host_core.h"

using sorvela::forms::Application;

EventReceiver::EventReceiver()
    : idle_(Application::AddIdle([this] { OnIdle(); })), exit_(Application::AddApplicationExit([this] { OnExit(); })) {}

EventReceiver::~EventReceiver() {
  Application::RemoveIdle(idle_);
  Application::RemoveApplicationExit(exit_);
}

void EventReceiver::OnIdle() { host_core::IdlePass(); }

void EventReceiver::OnExit() { host_core::BeginShutdown(); }
