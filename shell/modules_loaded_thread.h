// The thread "ZEPHAN_APP_THREAD", which raises the two modules-loaded events. The core carries
// both notifications to the main thread and the thread waits for each, so they run once the
// main thread's message loop waits alertably.
#pragma once

#include <sorvela/platform.h>

// Starts the thread; its handle.
HANDLE StartModulesLoadedThread();
// Waits alertably for the thread to end (its notifications may still need the main thread),
// then closes its handle.
void JoinModulesLoadedThread(HANDLE thread);
