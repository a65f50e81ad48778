// Starts the core for the whole test program and stops it at the end. The program's main thread
// is the core's main thread: it serves queued requests while it waits in RunWorkers.
#ifndef SORVELA_TESTS_REGISTRY_ENV_H
#define SORVELA_TESTS_REGISTRY_ENV_H

#include <functional>
#include <vector>

#include <sorvela/platform.h>

// Runs each function on its own thread while this thread waits as the host's main thread does
// (the extended message wait, alertable), serving requests, until all have ended. Fails the test if they take longer
// than `limitMs` (a hang guard, not a timing check).
void RunWorkers(const std::vector<std::function<void()>> &work, unsigned limitMs = 60000);
void RunWorker(const std::function<void()> &work, unsigned limitMs = 60000);

// Runs the requests queued to this thread so far.
void ServePendingRequests();

#endif
