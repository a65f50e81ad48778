// Starts a test thread running any callable through _beginthreadex.
#pragma once

#include <sorvela/platform.h>

#include <functional>
#include <utility>

namespace sorvela::test {

inline unsigned __stdcall run_function(void *p) {
  auto *f = static_cast<std::function<unsigned()> *>(p);
  unsigned code = (*f)();
  delete f;
  return code;
}

// The thread's handle (THREAD_ALL_ACCESS), or null.
inline HANDLE spawn(std::function<unsigned()> body, unsigned flags = 0) {
  auto *f = new std::function<unsigned()>(std::move(body));
  HANDLE h = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, run_function, f, flags, nullptr));
  if (!h) delete f;
  return h;
}

// Waits for the thread (bounded, to turn a hang into a failure) and closes its handle.
inline DWORD join(HANDLE thread, DWORD ms = 5000) {
  DWORD r = WaitForSingleObject(thread, ms);
  CloseHandle(thread);
  return r;
}

}  // namespace sorvela::test
