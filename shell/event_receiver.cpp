#include "event_receiver.h"

#include "threads/idle_pump.h"
#include "threads/system_module.h"

void EventReceiver::OnIdle() { WorkaroundEx(); }

void EventReceiver::OnExit() { MessageLoopExit(); }
