#include "application_platform.h"

#include "utf8.h"

#include <shellapi.h>

#include <atomic>
#include <cwchar>
#include <mutex>

namespace sorvela::forms {

std::string PlatformExecutablePath() {
  WideString path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) return WideToUtf8(path.data(), length);
    path.resize(path.size() * 2);
  }
}

std::vector<std::string> PlatformCommandLineArgs() {
  std::vector<std::string> args;
  int count = 0;
  WCHAR **wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return args;
  for (int i = 0; i < count; ++i) args.push_back(WideToUtf8(wide[i], wcslen(wide[i])));
  LocalFree(wide);
  return args;
}

void PlatformEnableVisualStyles() {
  // The manifest that selects version 6 of the common controls, as shell32 carries it
  // (resource 124); made the process default so that every later window gets the theme.
  WCHAR system[MAX_PATH];
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  const std::wstring shell32 = std::wstring(system, length) + L"\\shell32.dll";
  ACTCTXW context{};
  context.cbSize = sizeof context;
  context.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID | ACTCTX_FLAG_SET_PROCESS_DEFAULT;
  context.lpSource = shell32.c_str();
  context.lpResourceName = MAKEINTRESOURCEW(124);
  // Without it (older systems, or a default already set) windows keep the classic look.
  const HANDLE handle = CreateActCtxW(&context);
  if (handle == INVALID_HANDLE_VALUE) OutputDebugStringA("Application: visual styles are not available");
}

namespace {

// The main form of the outermost active Run: where outside requests to end go.
std::atomic<HWND> closeTarget{nullptr};

// Set while no Run is active; lives as long as the process, since a handler may wait on it.
HANDLE RunEnded() {
  static const HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  return event;
}

// Ctrl-C, Ctrl-Break, and closing or logging off a console the process is attached to.
BOOL WINAPI OnConsoleControl(DWORD type) {
  HWND target = closeTarget.load();
  if (target == nullptr) return FALSE;
  TellExitRequested();
  PostMessageW(target, WM_CLOSE, 0, 0);
  // For these the system ends the process when the handler returns: give the application the
  // few seconds the system allows to shut down in order first.
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT)
    WaitForSingleObject(RunEnded(), 5000);
  return TRUE;
}

// Logoff, shutdown and the restart manager's request to close. The system may end the process
// as soon as each of its top-level windows has answered WM_ENDSESSION, so a hidden window of a
// thread of its own never answers: it closes the main form, the main thread ends the
// application in its normal order, and the process's exit ends the wait.
LRESULT CALLBACK OnSessionMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_ENDSESSION && wParam) {
    if (HWND target = closeTarget.load()) {
      TellExitRequested();
      PostMessageW(target, WM_CLOSE, 0, 0);
    }
    for (;;) Sleep(INFINITE);
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// `ready` is set once the window exists (or cannot be made).
DWORD WINAPI WatchSession(LPVOID ready) {
  static constexpr WCHAR kClass[] = L"SorvelaSessionWatch";
  WNDCLASSW wc{};
  wc.lpfnWndProc = &OnSessionMessage;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kClass;
  // Top-level (a message-only window gets no session messages), and never shown.
  const bool watching = RegisterClassW(&wc) != 0 && CreateWindowExW(0, kClass, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                                                    nullptr, wc.hInstance, nullptr) != nullptr;
  SetEvent(static_cast<HANDLE>(ready));
  if (!watching) {
    OutputDebugStringA("Application: logoff and shutdown will not end the application in order");
    return 0;
  }
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}

// Once per process, from the first Run on, which goes on when the window is there; the thread
// lives until the process ends.
void WatchSessionEnd() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Never closed: after a timed-out wait the thread may still set it.
    const HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (ready == nullptr) return;
    HANDLE thread = CreateThread(nullptr, 0, &WatchSession, ready, 0, nullptr);
    if (thread != nullptr) {
      const HANDLE both[] = {ready, thread};
      WaitForMultipleObjects(2, both, FALSE, 5000);  // a bound only against a hang
      CloseHandle(thread);
    }
  });
}

}  // namespace

ShutdownRequests::ShutdownRequests(HWND mainWindow) {
  if (closeTarget.load() != nullptr) return;
  active_ = true;
  ResetEvent(RunEnded());
  closeTarget.store(mainWindow);
  SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
  WatchSessionEnd();
}

ShutdownRequests::~ShutdownRequests() {
  if (!active_) return;
  SetConsoleCtrlHandler(&OnConsoleControl, FALSE);
  closeTarget.store(nullptr);
  SetEvent(RunEnded());
}

}  // namespace sorvela::forms
