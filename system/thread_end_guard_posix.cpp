#include "system/thread_end_guard.h"

// A thread's own end (pthread_exit) unwinds its stack, and with it this guard.
ThreadEndGuard::ThreadEndGuard(void (*atEnd)()) : atEnd_(atEnd) {}

ThreadEndGuard::~ThreadEndGuard() { atEnd_(); }
