/*
 * Runs the child over two pipes, one for its input and one for output and error together. ReadLine
 * polls the output pipe and assembles lines in a buffer that survives between calls. Wait stores
 * the exit code, which Kill and the destructor consult before ending the process; the process
 * handles stay open until destruction.
 */
#include "child_process.h"
#include "command_line_win.h"
#include "line_buffer.h"

#include <sorvela/platform.h>

#include <chrono>
#include <thread>

namespace sorvela::testing {
struct ChildProcess::State {
  PROCESS_INFORMATION process{};
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  std::string buffered;
  std::optional<int> exitCode;
};

ChildProcess::ChildProcess(const std::string &program, const std::vector<std::string> &args,
                           const std::vector<std::pair<std::string, std::string>> &environment)
    : state_(std::make_unique<State>()) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE childInput = nullptr, childOutput = nullptr;
  if (!CreatePipe(&childInput, &state_->input, &inherit, 0) || !CreatePipe(&state_->output, &childOutput, &inherit, 0))
    return;
  // The parent's ends must not be inherited: a child holding the write end of its own input would
  // never see it close after CloseInput.
  SetHandleInformation(state_->input, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(state_->output, HANDLE_FLAG_INHERIT, 0);
  // The null environment argument of CreateProcessW gives the child this process's variables, so
  // the additions must be set before the start.
  for (const auto &[name, value] : environment) SetEnvironmentVariableW(Wide(name).c_str(), Wide(value).c_str());
  std::wstring commandLine = CommandLine(program, args);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = childInput;
  startup.hStdOutput = childOutput;
  startup.hStdError = childOutput;
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &state_->process))
    state_->process = {};
  CloseHandle(childInput);
  // The parent's copy of the output's write end must go, or PeekNamedPipe would never fail to mark
  // the end of output.
  CloseHandle(childOutput);
}

ChildProcess::~ChildProcess() {
  if (state_->process.hProcess != nullptr) {
    if (!state_->exitCode) {
      Kill();
      Wait(10000);
    }
    CloseHandle(state_->process.hProcess);
    CloseHandle(state_->process.hThread);
  }
  if (state_->input != nullptr) CloseHandle(state_->input);
  if (state_->output != nullptr) CloseHandle(state_->output);
}

bool ChildProcess::Started() const { return state_->process.hProcess != nullptr; }

std::optional<std::string> ChildProcess::ReadLine(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (auto line = TakeLine(state_->buffered)) return line;
    DWORD available = 0;
    // ReadFile would block on an empty pipe past the deadline, so the pipe is peeked first; this
    // fails once the pipe is drained and its writers are gone.
    if (!PeekNamedPipe(state_->output, nullptr, 0, nullptr, &available, nullptr)) return std::nullopt;
    if (available == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    char chunk[4096];
    DWORD got = 0;
    // Asks for no more than is there, so the read returns at once: 5000 waiting bytes are taken as
    // 4096 and then 904.
    if (!ReadFile(state_->output, chunk, available < sizeof chunk ? available : sizeof chunk, &got, nullptr) ||
        got == 0)
      return std::nullopt;
    state_->buffered.append(chunk, got);
  }
}

void ChildProcess::WriteLine(const std::string &line) {
  const std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(state_->input, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void ChildProcess::CloseInput() {
  if (state_->input != nullptr) CloseHandle(state_->input);
  state_->input = nullptr;
}

std::optional<int> ChildProcess::Wait(int timeoutMs) {
  if (state_->exitCode || state_->process.hProcess == nullptr) return state_->exitCode;
  if (WaitForSingleObject(state_->process.hProcess, static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0)
    return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(state_->process.hProcess, &code);
  state_->exitCode = static_cast<int>(code);
  return state_->exitCode;
}

void ChildProcess::Kill() {
  if (state_->process.hProcess != nullptr && !state_->exitCode) TerminateProcess(state_->process.hProcess, 9);
}

}  // namespace sorvela::testing
