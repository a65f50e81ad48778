/* A module whose start holds the loader's lock: it says so through one named event and waits,
   at most 20 s, for another before it lets the load finish. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reserved;
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  HANDLE entered = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"Local\\zephan-test-loader-held");
  HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, L"Local\\zephan-test-loader-release");
  if (entered) SetEvent(entered);
  if (release) WaitForSingleObject(release, 5000);
  if (entered) CloseHandle(entered);
  if (release) CloseHandle(release);
  return TRUE;
}
