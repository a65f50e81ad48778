#include "system/process_end_bound.h"

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

std::atomic<bool> armed{false};
char boundLine[512];
DWORD boundMs;

// A thread of its own, not one of the platform's: it must need no lock that a thread ended by
// force can hold. Sleeping, writing and _exit take none.
void *EndWhenDue(void *) {
  timespec due{time_t(boundMs / 1000), long(boundMs % 1000) * 1000000L};
  while (nanosleep(&due, &due) != 0) {
  }
  const ssize_t ignored = write(2, boundLine, strlen(boundLine));
  (void)ignored;
  _exit(0);
}

}  // namespace

void BoundTheProcessEnd(DWORD ms, const char *line) {
  if (armed.exchange(true)) return;
  snprintf(boundLine, sizeof boundLine, "%s\n", line);
  boundMs = ms;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  // Without the thread there is no bound; the stop goes on as it would have.
  if (pthread_create(&thread, &attr, EndWhenDue, nullptr) != 0) armed.store(false);
  pthread_attr_destroy(&attr);
}
