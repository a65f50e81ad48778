#include "event_receiver.h"

#include "system/host_core.h"

#include <utility>

using sorvela::forms::Application;

EventReceiver::EventReceiver(std::function<void()> firstIdle)
    : firstIdle_(std::move(firstIdle)),
      idle_(Application::AddIdle([this] { OnIdle(); })), exit_(Application::AddApplicationExit([this] { OnExit(); })) {}

EventReceiver::~EventReceiver() {
  Application::RemoveIdle(idle_);
  Application::RemoveApplicationExit(exit_);
}

void EventReceiver::OnIdle() {
  if (firstIdle_) std::exchange(firstIdle_, nullptr)();
  host_core::IdlePass();
}

void EventReceiver::OnExit() { host_core::BeginShutdown(); }
