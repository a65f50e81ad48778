#include "thread_name.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <string>

void NameCurrentThread(const char *name) {
  // Linux keeps 15 bytes of a thread name; a longer one is cut rather than refused.
  std::string kept(name, std::min<size_t>(std::strlen(name), 15));
  pthread_setname_np(pthread_self(), kept.c_str());
}
