#include "event_receiver.h"

#include "system/idle_pump.h"
#include "system/system_module.h"

void EventReceiver::OnIdle() { WorkaroundEx(); }

void EventReceiver::OnExit() { MessageLoopExit(); }
