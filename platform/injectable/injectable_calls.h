// The platform calls of the core that can fail, in one table. The core, the system layer and our
// POSIX layer make these calls through the wrappers below, so that a fault-injection build can
// fail any one of them on purpose and a test can see what the host then does.
//
// SORVELA_FAIL_PLATFORM=NAME:N fails the N-th call of NAME made from the start of the process
// (several as NAME:N,NAME:N); each injected failure is announced on the debug channel as
// "injected failure: NAME call N". A failed call answers what the platform answers when it runs
// out of resources. In other builds every wrapper is the call itself.
#ifndef SORVELA_PLATFORM_INJECTABLE_CALLS_H
#define SORVELA_PLATFORM_INJECTABLE_CALLS_H

#include <sorvela/platform.h>

#include <cerrno>

// One row a call, named as in SORVELA_FAIL_PLATFORM. The POSIX rows are our POSIX layer's own:
// the thread behind _beginthread(ex), and the handle-table slot behind every new handle.
#ifdef _WIN32
#  define SORVELA_INJECTABLE_POSIX_CALLS(ROW)
#else
#  define SORVELA_INJECTABLE_POSIX_CALLS(ROW) ROW(pthread_create) ROW(handle_slot)
#endif
#define SORVELA_INJECTABLE_CALLS(ROW) \
  ROW(CreateEventW)                   \
  ROW(CreateMutexW)                   \
  ROW(CreateWindowExW)                \
  ROW(_beginthread)                   \
  ROW(_beginthreadex)                 \
  ROW(DuplicateHandle)                \
  ROW(QueueUserAPC)                   \
  ROW(PostMessageW)                   \
  ROW(SetTimer)                       \
  SORVELA_INJECTABLE_POSIX_CALLS(ROW)

namespace injectable {

enum class Call {
#define SORVELA_INJECTABLE_ENUM(name) name,
  SORVELA_INJECTABLE_CALLS(SORVELA_INJECTABLE_ENUM)
#undef SORVELA_INJECTABLE_ENUM
};

#ifdef SORVELA_FAULT_INJECTION
// Counts one call of `call`; true (and announced) when this one is to fail.
bool Fails(Call call);
// Tests: the n-th call of `call` from now on fails; 0 fails none. The state is per binary (each of
// the platform library and the program has its own), like the calls each makes.
void FailNthCall(Call call, long n);
#else
constexpr bool Fails(Call) { return false; }
#endif

// Runs real(args...) unless the call is to fail; then sets the last error and answers `failed`.
template <typename Result, typename Real, typename... Args>
inline Result Through(Call call, Result failed, Real real, Args... args) {
  if (Fails(call)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return failed;
  }
  return real(args...);
}

inline HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  return Through(Call::CreateEventW, HANDLE(nullptr), ::CreateEventW, attributes, manualReset, initialState, name);
}
inline HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name) {
  return Through(Call::CreateMutexW, HANDLE(nullptr), ::CreateMutexW, attributes, initialOwner, name);
}
inline HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                            int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  return Through(Call::CreateWindowExW, HWND(nullptr), ::CreateWindowExW, exStyle, className, windowName, style, x, y,
                 width, height, parent, menu, instance, param);
}
inline uintptr_t _beginthread(_beginthread_proc_type start, unsigned stackSize, void *arg) {
  if (Fails(Call::_beginthread)) {
    errno = EAGAIN;
    return uintptr_t(-1);
  }
  return ::_beginthread(start, stackSize, arg);
}
inline uintptr_t _beginthreadex(void *security, unsigned stackSize, _beginthreadex_proc_type start, void *arg,
                                unsigned flags, unsigned *threadId) {
  if (Fails(Call::_beginthreadex)) {
    errno = EAGAIN;
    return 0;
  }
  return ::_beginthreadex(security, stackSize, start, arg, flags, threadId);
}
inline BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target, DWORD access,
                            BOOL inherit, DWORD options) {
  return Through(Call::DuplicateHandle, BOOL(FALSE), ::DuplicateHandle, sourceProcess, source, targetProcess, target,
                 access, inherit, options);
}
inline DWORD QueueUserAPC(PAPCFUNC routine, HANDLE thread, ULONG_PTR data) {
  return Through(Call::QueueUserAPC, DWORD(0), ::QueueUserAPC, routine, thread, data);
}
inline BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return Through(Call::PostMessageW, BOOL(FALSE), ::PostMessageW, window, message, wParam, lParam);
}
inline UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  return Through(Call::SetTimer, UINT_PTR(0), ::SetTimer, window, id, elapse, proc);
}

}  // namespace injectable

#endif
