// Plug-in code may end the main thread from inside a call of the core. pthread_exit unwinds its
// stack back to the shell's main(), which ends the host in order itself. ExitThread on Windows
// unwinds nothing and leaves the process without the thread that runs its loop: as the thread
// ends, one line names the call it ended in, the callers waiting for it are answered and no new
// request is taken, and another thread ends the host (ended_main_thread_win.cpp says how far).
#pragma once

// Core start and stop, on the main thread.
void WatchMainThreadEnd();
void UnwatchMainThreadEnd();
