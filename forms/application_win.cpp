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

namespace {

std::atomic<HWND> consoleTarget{nullptr};

// Ctrl-C, Ctrl-Break, and closing or logging off a console the process is attached to.
BOOL WINAPI OnConsoleControl(DWORD) {
  HWND target = consoleTarget.load();
  if (target == nullptr) return FALSE;
  PostMessageW(target, WM_CLOSE, 0, 0);
  return TRUE;
}

}  // namespace

ShutdownRequests::ShutdownRequests(HWND mainWindow) {
  consoleTarget.store(mainWindow);
  SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
}

ShutdownRequests::~ShutdownRequests() {
  SetConsoleCtrlHandler(&OnConsoleControl, FALSE);
  consoleTarget.store(nullptr);
}

}  // namespace sorvela::forms
