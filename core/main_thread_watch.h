// The watch over the main thread: a thread of the core that notices when the main thread has
// been inside one plug-in call for 5 s, writes a line naming the call and its module, and one
// more when it returns. It also keeps exit requests from being blocked by such a call: once an
// exit is asked for, a call that holds the main thread for 5 s more (or a second request
// while it does) ends the process with 0, after a line naming the call.
//
// It costs an idle host nothing: the watch polls only while the main thread is out of its idle
// wait, and sleeps without a time-out once it has found the main thread idle.
#pragma once

// Core start, on the main thread (the thread it watches), and core stop.
void StartMainThreadWatch();
void StopMainThreadWatch();
// The main thread is ending where its thread-local state goes with it (ExitThread in plug-in
// code): the watch stops reading that state. Waits for the watch to leave its loop, not for its
// thread to end, which the system holds back while a thread's end runs its callbacks.
void LeaveMainThreadWatch();

// The main thread enters and leaves its idle wait.
void MainThreadGoesIdle();
void MainThreadWakes();

// Any thread: the user or the system asked the host to exit.
void NoteExitRequest();
