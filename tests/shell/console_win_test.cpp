// A windowed host started from a console without standard handles of its own (as from a
// command prompt) writes its debug lines into that console, and the console's Ctrl-C ends it
// with 0 also while plug-in code holds its main thread.
#include "fixtures.h"
#include "running_host_win.h"

#include <sorvela/platform.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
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

// A console of this test's own, whatever it was started with, and hosts started from it with
// no standard handles of their own (as from a command prompt), which then write into it.
class ConsoleTest : public testing::Test {
 protected:
  void SetUp() override {
    FreeConsole();
    ASSERT_TRUE(AllocConsole()) << GetLastError();
    console_ = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(console_, INVALID_HANDLE_VALUE);
    SetConsoleScreenBufferSize(console_, COORD{200, 3000});
  }

  void TearDown() override {
    if (process_.hProcess) {
      if (WaitForSingleObject(process_.hProcess, 0) != WAIT_OBJECT_0) TerminateProcess(process_.hProcess, 1);
      CloseHandle(process_.hThread);
      CloseHandle(process_.hProcess);
    }
    if (console_ != INVALID_HANDLE_VALUE) CloseHandle(console_);
  }

  void StartHost(const std::string &fixture, const std::wstring &arguments) {
    std::wstring commandLine = L"\"" + Wide(HostIn(fixture)) + L"\"" + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;  // and none of them: the host has no standard error
    ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               Wide(ElsewhereDirectory()).c_str(), &startup, &process_));
  }

  // Waits until the console shows `text` (bounded).
  void AwaitText(const std::string &text) {
    const auto deadline = std::chrono::steady_clock::now() + kStartBound;
    while (ConsoleText(console_).find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(100ms);
  }

  // The host's exit code once it has ended (bounded), or none.
  std::optional<DWORD> WaitForExit() {
    if (WaitForSingleObject(process_.hProcess, 30000) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 1;
    GetExitCodeProcess(process_.hProcess, &code);
    return code;
  }

  HANDLE console_ = INVALID_HANDLE_VALUE;
  PROCESS_INFORMATION process_ = {};
};

TEST_F(ConsoleTest, LinesReachTheConsoleOfTheStarter) {
  StartHost("full", L"");
  AwaitText("sample shellpanel ModulesLoaded2");
  for (HWND window : TopLevelWindowsOf(process_.dwProcessId))
    if (IsWindowVisible(window)) PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(WaitForExit(), 0u);

  const std::string text = ConsoleText(console_);
  EXPECT_NE(text.find("sample shellpanel ModulesLoaded2"), std::string::npos) << text;
  EXPECT_NE(text.find("sample voicecore WorkerStopped"), std::string::npos) << text;
}

// The console's Ctrl-C reaches the host on a thread of the system's, so plug-in code that holds
// the main thread cannot keep it from ending the host.
TEST_F(ConsoleTest, CtrlCEndsAHostWhoseMainThreadIsHeld) {
  StartHost("hang_stuck_wait", L" call=start");
  AwaitText("misbehaving Holding");
  // Every process of the console gets it, this one too, which lets it pass.
  SetConsoleCtrlHandler(nullptr, TRUE);
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
  EXPECT_EQ(WaitForExit(), 0u);
  SetConsoleCtrlHandler(nullptr, FALSE);
  const std::string text = ConsoleText(console_);
  EXPECT_NE(text.find("an exit was requested 5 s ago, but wait-table service \"Hang/StuckWait\" of "
                      "plugins\\_voicecore.dll holds the main thread: the host ends now"),
            std::string::npos)
      << text;
}

}  // namespace
