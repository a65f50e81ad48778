// The one loop that empties the calling thread's message queue, for the application's loop and
// the message box's own.
#pragma once

#include <sorvela/platform.h>

namespace sorvela::forms {

// Removes and dispatches queued messages until the queue is empty or *stop (when given) is set
// by a message's handler. False once WM_QUIT has been taken, with its exit code in *quitCode
// (when given); the messages behind it stay queued.
bool DrainMessages(const bool *stop = nullptr, WPARAM *quitCode = nullptr);

}  // namespace sorvela::forms
