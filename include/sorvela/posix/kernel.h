/*
 * Win32 kernel services of the POSIX platform layer: handles, events, mutexes, critical
 * sections, threads, asynchronous procedure calls, waits, heaps, modules and debug output.
 *
 * Every kernel object is reached through a HANDLE that carries an access mask; a closed or
 * bogus handle makes a function fail cleanly (FALSE or WAIT_FAILED, with GetLastError set),
 * never crash. Asynchronous procedure calls queued to a thread run only while that thread
 * sits in an alertable wait (SleepEx, WaitFor...ObjectsEx, MsgWaitForMultipleObjectsEx with
 * MWMO_ALERTABLE). No wait polls: an idle waiter uses no processor time.
 */
#ifndef SORVELA_POSIX_KERNEL_H
#define SORVELA_POSIX_KERNEL_H

#include "types.h"

SOR_BEGIN_C

/* Errors */
SOR_PLATFORM_API DWORD WINAPI GetLastError(void);
SOR_PLATFORM_API void WINAPI SetLastError(DWORD dwErrCode);

/* Handles */
SOR_PLATFORM_API BOOL WINAPI CloseHandle(HANDLE hObject);
SOR_PLATFORM_API BOOL WINAPI DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle,
                                             HANDLE hTargetProcessHandle, LPHANDLE lpTargetHandle,
                                             DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwOptions);
SOR_PLATFORM_API HANDLE WINAPI GetCurrentProcess(void);
SOR_PLATFORM_API HANDLE WINAPI GetCurrentThread(void);
SOR_PLATFORM_API DWORD WINAPI GetCurrentProcessId(void);
SOR_PLATFORM_API DWORD WINAPI GetCurrentThreadId(void);

/* Events and mutexes */
SOR_PLATFORM_API HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset,
                                            BOOL bInitialState, LPCWSTR lpName);
SOR_PLATFORM_API HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset,
                                            BOOL bInitialState, LPCSTR lpName);
SOR_PLATFORM_API BOOL WINAPI SetEvent(HANDLE hEvent);
SOR_PLATFORM_API BOOL WINAPI ResetEvent(HANDLE hEvent);
SOR_PLATFORM_API HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner,
                                            LPCWSTR lpName);
SOR_PLATFORM_API HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCSTR lpName);
SOR_PLATFORM_API BOOL WINAPI ReleaseMutex(HANDLE hMutex);

/* Critical sections: re-entrant for the holder. */
SOR_PLATFORM_API void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
SOR_PLATFORM_API BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection,
                                                                   DWORD dwSpinCount);
SOR_PLATFORM_API void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
SOR_PLATFORM_API BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
SOR_PLATFORM_API void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
SOR_PLATFORM_API void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

/* Threads. _beginthread returns the handle or (uintptr_t)-1; _beginthreadex the handle or 0. */
typedef void(__cdecl *_beginthread_proc_type)(void *);
typedef unsigned(__stdcall *_beginthreadex_proc_type)(void *);
SOR_PLATFORM_API uintptr_t __cdecl _beginthread(_beginthread_proc_type start_address, unsigned stack_size,
                                                void *arglist);
SOR_PLATFORM_API uintptr_t __cdecl _beginthreadex(void *security, unsigned stack_size,
                                                  _beginthreadex_proc_type start_address, void *arglist,
                                                  unsigned initflag, unsigned *thrdaddr);
SOR_PLATFORM_API void __cdecl _endthreadex(unsigned retval);
SOR_PLATFORM_API DWORD WINAPI ResumeThread(HANDLE hThread);
SOR_PLATFORM_API void WINAPI ExitThread(DWORD dwExitCode);
SOR_PLATFORM_API BOOL WINAPI TerminateThread(HANDLE hThread, DWORD dwExitCode);
SOR_PLATFORM_API BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
SOR_PLATFORM_API DWORD WINAPI GetThreadId(HANDLE Thread);
SOR_PLATFORM_API BOOL WINAPI SetThreadPriority(HANDLE hThread, int nPriority);
SOR_PLATFORM_API int WINAPI GetThreadPriority(HANDLE hThread);

/* The processors this process may run on (bit n: processor n), and those of the system. Only
 * the current process's pseudo handle is accepted. */
SOR_PLATFORM_API BOOL WINAPI GetProcessAffinityMask(HANDLE hProcess, PDWORD_PTR lpProcessAffinityMask,
                                                    PDWORD_PTR lpSystemAffinityMask);

/* Asynchronous procedure calls and waits */
SOR_PLATFORM_API DWORD WINAPI QueueUserAPC(PAPCFUNC pfnAPC, HANDLE hThread, ULONG_PTR dwData);
SOR_PLATFORM_API void WINAPI Sleep(DWORD dwMilliseconds);
/* One short pause of a thread that spins on a word another thread will change. */
#if defined(__x86_64__) || defined(__i386__)
#  define YieldProcessor() __builtin_ia32_pause()
#elif defined(__aarch64__)
#  define YieldProcessor() __asm__ __volatile__("yield")
#else
#  define YieldProcessor() ((void)0)
#endif
SOR_PLATFORM_API DWORD WINAPI SleepEx(DWORD dwMilliseconds, BOOL bAlertable);
SOR_PLATFORM_API DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
SOR_PLATFORM_API DWORD WINAPI WaitForSingleObjectEx(HANDLE hHandle, DWORD dwMilliseconds, BOOL bAlertable);
SOR_PLATFORM_API DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE *lpHandles, BOOL bWaitAll,
                                                     DWORD dwMilliseconds);
SOR_PLATFORM_API DWORD WINAPI WaitForMultipleObjectsEx(DWORD nCount, const HANDLE *lpHandles, BOOL bWaitAll,
                                                       DWORD dwMilliseconds, BOOL bAlertable);

/* Heaps */
SOR_PLATFORM_API HANDLE WINAPI GetProcessHeap(void);
SOR_PLATFORM_API DWORD WINAPI GetProcessHeaps(DWORD NumberOfHeaps, PHANDLE ProcessHeaps);
SOR_PLATFORM_API SIZE_T WINAPI HeapCompact(HANDLE hHeap, DWORD dwFlags);

/* Modules: "kernel32" and "user32" name this layer itself; other names load shared objects. */
SOR_PLATFORM_API HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName);
SOR_PLATFORM_API HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName);
SOR_PLATFORM_API HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName);
SOR_PLATFORM_API HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName);
SOR_PLATFORM_API BOOL WINAPI FreeLibrary(HMODULE hLibModule);
SOR_PLATFORM_API FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
/* The address range a loaded module's image spans, for the current process only; EntryPoint
 * stays null. Fails with ERROR_INVALID_HANDLE for a handle that names no loaded module. */
typedef struct _MODULEINFO {
  LPVOID lpBaseOfDll;
  DWORD SizeOfImage;
  LPVOID EntryPoint;
} MODULEINFO, *LPMODULEINFO;
SOR_PLATFORM_API BOOL WINAPI GetModuleInformation(HANDLE hProcess, HMODULE hModule, LPMODULEINFO lpmodinfo, DWORD cb);

/* Time and debug output (standard error, one line per message). */
SOR_PLATFORM_API DWORD WINAPI GetTickCount(void);
SOR_PLATFORM_API ULONGLONG WINAPI GetTickCount64(void);
SOR_PLATFORM_API void WINAPI OutputDebugStringA(LPCSTR lpOutputString);

/* Text: UTF-8 (CP_UTF8) to UTF-16 only; malformed input becomes U+FFFD. */
#define CP_UTF8 65001u
SOR_PLATFORM_API int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                                                LPWSTR lpWideCharStr, int cchWideChar);

SOR_END_C

#endif
