#include "application_platform.h"

#include "utf8.h"

#include <shellapi.h>

#include <atomic>
#include <cwchar>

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

std::atomic<HWND> consoleTarget{nullptr};

// Set while no Run is active; lives as long as the process, since a handler may wait on it.
HANDLE RunEnded() {
  static const HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  return event;
}

// Ctrl-C, Ctrl-Break, and closing or logging off a console the process is attached to.
BOOL WINAPI OnConsoleControl(DWORD type) {
  HWND target = consoleTarget.load();
  if (target == nullptr) return FALSE;
  PostMessageW(target, WM_CLOSE, 0, 0);
  // For these the system ends the process when the handler returns: give the application the
  // few seconds the system allows to shut down in order first.
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT)
    WaitForSingleObject(RunEnded(), 5000);
  return TRUE;
}

}  // namespace

ShutdownRequests::ShutdownRequests(HWND mainWindow) {
  if (consoleTarget.load() != nullptr) return;
  active_ = true;
  ResetEvent(RunEnded());
  consoleTarget.store(mainWindow);
  SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
}

ShutdownRequests::~ShutdownRequests() {
  if (!active_) return;
  SetConsoleCtrlHandler(&OnConsoleControl, FALSE);
  consoleTarget.store(nullptr);
  SetEvent(RunEnded());
}

}  // namespace sorvela::forms
