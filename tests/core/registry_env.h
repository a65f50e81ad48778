// Starts the core for the whole test program and stops it at the end. The program's main thread
// is the core's main thread: it serves queued requests while it waits in RunWorkers.
#ifndef SORVELA_TESTS_REGISTRY_ENV_H
#define SORVELA_TESTS_REGISTRY_ENV_H

#include <functional>
#include <vector>

#include <sorvela/platform.h>

// Runs each function on its own thread (started with _beginthreadex) while this thread waits
// alertably, serving requests, until all have ended. Fails the test if they take longer than
// `limitMs` (a hang guard, not a timing check).
void RunWorkers(const std::vector<std::function<void()>> &work, unsigned limitMs = 60000);
void RunWorker(const std::function<void()> &work, unsigned limitMs = 60000);

// Starts `work` on a new thread (which must not outlive `work`); null on failure.
HANDLE StartThread(const std::function<void()> &work);

// Runs the requests queued to this thread so far.
void ServePendingRequests();

#endif
