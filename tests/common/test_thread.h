// Starts a test thread running any callable through _beginthreadex, and joins it with a bound
// that turns a hang into a failure. A callable's result, when it has one, is the exit code.
#pragma once

#include <sorvela/platform.h>

#include <functional>
#include <type_traits>
#include <utility>

namespace sorvela::test {

inline unsigned __stdcall run_function(void *p) {
  auto *f = static_cast<std::function<unsigned()> *>(p);
  unsigned code = (*f)();
  delete f;
  return code;
}

// The thread's handle (THREAD_ALL_ACCESS), or null. The thread runs a copy of body.
template <typename Body>
HANDLE spawn(Body body, unsigned flags = 0) {
  std::function<unsigned()> *f;
  if constexpr (std::is_void_v<std::invoke_result_t<Body &>>) {
    f = new std::function<unsigned()>([body = std::move(body)]() mutable {
      body();
      return 0u;
    });
  } else {
    f = new std::function<unsigned()>(std::move(body));
  }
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

// As join, but serves the calls queued to this thread meanwhile, as the host's main thread
// does while it waits for a thread that may still ask it for something.
inline DWORD join_serving(HANDLE thread, DWORD ms = 5000) {
  const ULONGLONG deadline = GetTickCount64() + ms;
  DWORD r;
  do {
    const ULONGLONG now = GetTickCount64();
    r = WaitForSingleObjectEx(thread, now < deadline ? DWORD(deadline - now) : 0, TRUE);
  } while (r == WAIT_IO_COMPLETION);
  CloseHandle(thread);
  return r;
}

}  // namespace sorvela::test
