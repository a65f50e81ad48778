// A windowed host started from a console without standard handles of its own (as from a
// command prompt) writes its debug lines into that console.
#include "fixtures.h"
#include "running_host_win.h"

#include <sorvela/platform.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

std::wstring Wide(const std::string &text) { return std::wstring(text.begin(), text.end()); }

// What the console's screen buffer shows, row by row, blank rows and trailing blanks left out.
std::string ConsoleText(HANDLE console) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(console, &info)) return {};
  std::string text;
  std::wstring row(static_cast<size_t>(info.dwSize.X), L' ');
  for (SHORT y = 0; y < info.dwSize.Y; ++y) {
    DWORD read = 0;
    ReadConsoleOutputCharacterW(console, row.data(), info.dwSize.X, COORD{0, y}, &read);
    std::string line;
    for (DWORD i = 0; i < read; ++i) line.push_back(row[i] < 128 ? static_cast<char>(row[i]) : '?');
    line.erase(line.find_last_not_of(' ') + 1);
    if (!line.empty()) text += line + '\n';
  }
  return text;
}

TEST(ConsoleTest, LinesReachTheConsoleOfTheStarter) {
  // A console of this test's own, whatever it was started with.
  FreeConsole();
  ASSERT_TRUE(AllocConsole()) << GetLastError();
  HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(console, INVALID_HANDLE_VALUE);
  SetConsoleScreenBufferSize(console, COORD{200, 3000});

  std::wstring commandLine = L"\"" + Wide(HostIn("full")) + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;  // and none of them: the host has no standard error
  PROCESS_INFORMATION process = {};
  ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                             Wide(ElsewhereDirectory()).c_str(), &startup, &process));

  const auto deadline = std::chrono::steady_clock::now() + kStartBound;
  while (ConsoleText(console).find("sample shellpanel ModulesLoaded2") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(100ms);
  for (HWND window : TopLevelWindowsOf(process.dwProcessId))
    if (IsWindowVisible(window)) PostMessageW(window, WM_CLOSE, 0, 0);
  const bool ended = WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0;
  if (!ended) TerminateProcess(process.hProcess, 1);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);

  const std::string text = ConsoleText(console);
  EXPECT_NE(text.find("sample shellpanel ModulesLoaded2"), std::string::npos) << text;
  EXPECT_NE(text.find("sample voicecore WorkerStopped"), std::string::npos) << text;
  EXPECT_TRUE(ended);
  EXPECT_EQ(code, 0u);
  CloseHandle(console);
}

}  // namespace
