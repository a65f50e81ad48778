#include "host_process.h"
#include "command_line_win.h"

#include <sorvela/platform.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

struct DialogSearch {
  DWORD processId;
};

// The host's message boxes are modal; the tests read their line and press OK.
BOOL CALLBACK DismissDialog(HWND window, LPARAM search) {
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  wchar_t className[16] = {};
  // #32770 is the system's window class for dialog boxes; the process id check leaves the dialogs
  // of other programs alone.
  if (owner == reinterpret_cast<DialogSearch *>(search)->processId && GetClassNameW(window, className, 16) > 0 &&
      std::wstring(className) == L"#32770")
    PostMessageW(window, WM_COMMAND, IDOK, 0);
  // TRUE continues the enumeration, so several open boxes are handled in one pass.
  return TRUE;
}

// What a child that is gone left in its end of the pipe, without waiting for more.
std::string Remains(HANDLE readEnd) {
  std::string said;
  char buffer[4096];
  DWORD available = 0, got = 0;
  while (PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) && available > 0 &&
         ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0)
    said.append(buffer, got);
  return said;
}

}  // namespace

struct HostProcess::Native {
  PROCESS_INFORMATION process = {};
  HANDLE errorPipe = nullptr;
  std::atomic<bool> ended{false};
  std::thread dismisser;
};

HostProcess::HostProcess(const std::string &executable, const std::vector<std::string> &args,
                         const std::string &workingDirectory,
                         const std::vector<std::pair<std::string, std::string>> &environment)
    : native_(new Native) {
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  HANDLE nul =
      CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr);
  std::wstring commandLine = sorvela::testing::CommandLine(executable, args);
  const std::wstring directory = sorvela::testing::Wide(workingDirectory);
  // The child inherits this process's environment; the added variables are set only around its start.
  std::vector<std::pair<std::wstring, std::optional<std::wstring>>> previous;
  for (const auto &[name, value] : environment) {
    const std::wstring wideName = sorvela::testing::Wide(name);
    wchar_t old[32768];
    const DWORD length = GetEnvironmentVariableW(wideName.c_str(), old, 32768);
    previous.emplace_back(wideName, length ? std::optional<std::wstring>(old) : std::nullopt);
    SetEnvironmentVariableW(wideName.c_str(), sorvela::testing::Wide(value).c_str());
  }
  // Wine answers ERROR_INTERNAL_ERROR for a new process that ended with 0 before it finished
  // starting, which a loaded machine sometimes gives; none of the host ran then, so the start
  // is made again, each with a pipe of its own. What the lost process wrote goes to our error.
  constexpr int kStartAttempts = 3;
  HANDLE readEnd = nullptr;
  BOOL started = FALSE;
  DWORD startError = 0;
  std::string lostSaid;
  for (int attempt = 0; attempt < kStartAttempts && !started; ++attempt) {
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) throw std::runtime_error("CreatePipe failed");
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = nul;
    startup.hStdError = writeEnd;
    started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, directory.c_str(),
                             &startup, &native_->process);
    startError = started ? 0 : GetLastError();
    CloseHandle(writeEnd);
    if (started) break;
    lostSaid = Remains(readEnd);
    CloseHandle(readEnd);
    std::fprintf(stderr, "starting %s failed (error %lu)%s%s\n", executable.c_str(), startError,
                 lostSaid.empty() ? "" : "; it wrote: ", lostSaid.c_str());
    if (startError != ERROR_INTERNAL_ERROR) break;
  }
  for (const auto &[name, value] : previous) SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
  CloseHandle(nul);
  if (!started) throw std::runtime_error("cannot start " + executable + " (error " + std::to_string(startError) + ")");
  native_->errorPipe = readEnd;
  reader_ = std::thread([this] { ReadUntilClosed(); });
  native_->dismisser = std::thread([this] {
    DialogSearch search{native_->process.dwProcessId};
    while (!native_->ended.load()) {
      EnumWindows(DismissDialog, reinterpret_cast<LPARAM>(&search));
      if (WaitForSingleObject(native_->process.hProcess, 50) == WAIT_OBJECT_0) break;
    }
  });
}

HostProcess::~HostProcess() {
  if (WaitForSingleObject(native_->process.hProcess, 0) != WAIT_OBJECT_0) {
    TerminateProcess(native_->process.hProcess, 1);
    WaitForSingleObject(native_->process.hProcess, INFINITE);
  }
  native_->ended.store(true);
  // Both threads use handles that are closed below, so they are joined first.
  native_->dismisser.join();
  reader_.join();
  CloseHandle(native_->errorPipe);
  CloseHandle(native_->process.hThread);
  CloseHandle(native_->process.hProcess);
}

void HostProcess::ReadUntilClosed() {
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(native_->errorPipe, buffer, sizeof buffer, &got, nullptr) && got > 0) AddOutput(buffer, got);
  AddOutput("\n", partial_.empty() ? 0 : 1);  // an unfinished last line still counts
  std::lock_guard<std::mutex> lock(mutex_);
  outputClosed_ = true;
  changed_.notify_all();
}

std::optional<int> HostProcess::WaitForExit(std::chrono::milliseconds limit) {
  if (WaitForSingleObject(native_->process.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
    return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(native_->process.hProcess, &code);
  // The child's output is complete once every holder of the pipe's write end has closed it.
  std::unique_lock<std::mutex> lock(mutex_);
  // Bounded, because a process that inherited the write end can outlive the host.
  changed_.wait_for(lock, std::chrono::seconds(5), [this] { return outputClosed_; });
  return static_cast<int>(code);
}

unsigned long HostProcess::ProcessId() const { return native_->process.dwProcessId; }

void HostProcess::Terminate(unsigned exitCode) { TerminateProcess(native_->process.hProcess, exitCode); }
