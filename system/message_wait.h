// The waits the main thread uses while it must block: they keep the thread's window messages
// flowing and run the calls other threads queued to it, so the threads it waits for can still
// reach it.
#pragma once

#include <sorvela/platform.h>

using ExtendedMessageWaitProc = DWORD(WINAPI *)(DWORD nCount, const HANDLE *pHandles, DWORD dwMilliseconds,
                                                DWORD dwWakeMask, DWORD dwFlags);

// The platform's extended message wait, once LookUpExtendedWait has run; null before (or when
// "user32" lacks it), and the wait below then polls.
extern ExtendedMessageWaitProc extendedMessageWait;

// Looks the extended wait up in "user32" (part of PrepareIdlePump).
void LookUpExtendedWait();

// The arguments and results of MsgWaitForMultipleObjectsEx. Without the extended wait it polls:
// at most 50 ms for input or a handle, then at most 20 ms alertable.
DWORD MessageAwareWait(DWORD nCount, const HANDLE *pHandles, DWORD dwMsecs, DWORD dwWakeMask, DWORD dwFlags);

// Waits for a mutex or event, dispatching messages and running queued calls meanwhile. True
// when signalled (a mutex is then owned), false when abandoned, failed or past `timeoutMs`.
bool WaitServingMessages(HANDLE hEvent, DWORD timeoutMs = INFINITE);
