#include "event_receiver.h"

#include "system/host_core.h"

void EventReceiver::OnIdle() { host_core::IdlePass(); }

void EventReceiver::OnExit() { host_core::BeginShutdown(); }
