/*
 * Posts the close request to the host's visible top-level windows without waiting for an answer.
 */
#include "close_request.h"
#include "running_host_win.h"

void AskToClose(HostProcess &host) {
  for (HWND window : TopLevelWindowsOf(host.ProcessId()))
    if (IsWindowVisible(window)) PostMessageW(window, WM_CLOSE, 0, 0);
}
