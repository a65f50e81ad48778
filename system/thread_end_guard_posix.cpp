#include "system/thread_end_guard.h"

// A thread's own end (pthread_exit) unwinds its stack, and with it every scope and this guard.
ThreadEndGuard::ThreadEndGuard(const ThreadEndSteps &steps) : steps_(steps) {}

ThreadEndGuard::~ThreadEndGuard() { steps_.leave(); }
