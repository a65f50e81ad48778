#include "system/process_end_bound.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<bool> armed{false};
char boundLine[512];
DWORD boundMs;

// Writing and ending the process take no lock that a thread ended by force can hold.
void SayAndEnd() {
  DWORD written = 0;
  HANDLE standardError = GetStdHandle(STD_ERROR_HANDLE);
  if (standardError && standardError != INVALID_HANDLE_VALUE)
    WriteFile(standardError, boundLine, DWORD(strlen(boundLine)), &written, nullptr);
  OutputDebugStringA(boundLine);
  TerminateProcess(GetCurrentProcess(), 0);
}

DWORD WINAPI EndWhenDue(LPVOID) {
  Sleep(boundMs);
  SayAndEnd();
  return 0;
}

// The process's exit ends every other thread, the bound's too, before the libraries' exit-time
// code runs, which may then block for ever: once armed, the exit ends the process at its start.
void EndAtExit() { SayAndEnd(); }

}  // namespace

void BoundTheProcessEnd(DWORD ms, const char *line) {
  if (armed.exchange(true)) return;
  snprintf(boundLine, sizeof boundLine, "%s\n", line);
  boundMs = ms;
  atexit(EndAtExit);
  HANDLE thread = CreateThread(nullptr, 0, EndWhenDue, nullptr, 0, nullptr);
  // Without the thread there is no bound; the stop goes on as it would have.
  if (thread)
    CloseHandle(thread);
  else
    armed.store(false);
}
