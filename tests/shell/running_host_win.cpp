/*
 * Finds a host process's windows from outside, plays the end of a session to them, and judges the
 * start and stop by the host's trace lines. SetUp starts the host and waits for its ready title
 * before it looks for a window, so the other fixture methods rely on it having run. Both trace
 * readers parse the host's lines afresh on each call, so ExpectOrderedEnd belongs after the host
 * has ended.
 */
#include "running_host_win.h"

#include "fixtures.h"
#include "sample_traces.h"

std::vector<HWND> TopLevelWindowsOf(unsigned long processId) {
  struct Search {
    DWORD processId;
    std::vector<HWND> found;
  } search{processId, {}};
  EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
        auto *s = reinterpret_cast<Search *>(param);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == s->processId) s->found.push_back(window);
        // TRUE keeps the enumeration going; FALSE would stop it at this window.
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

bool EndSessionOf(unsigned long processId, LPARAM reason, std::chrono::milliseconds queryLimit,
                  std::chrono::milliseconds endLimit) {
  bool agreed = true;
  const std::vector<HWND> windows = TopLevelWindowsOf(processId);
  for (HWND window : windows) {
    DWORD_PTR answer = 0;
    // The send stands first in the condition, so one refusal does not keep later windows from
    // being asked. A send that times out returns 0 and counts as a refusal.
    agreed = SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, reason, SMTO_ABORTIFHUNG,
                                 static_cast<UINT>(queryLimit.count()), &answer) &&
             answer && agreed;
  }
  for (HWND window : windows) {
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, reason, SMTO_ABORTIFHUNG, static_cast<UINT>(endLimit.count()),
                        &ignored);
  }
  return agreed;
}

void RunningHost::SetUp() {
  host_ = std::make_unique<HostProcess>(HostIn("full"), std::vector<std::string>{}, ElsewhereDirectory());
  // The module's last title of the start-up, set once it has seen both modules-loaded stages.
  ASSERT_TRUE(host_->WaitForLine(
      [](const std::string &line) { return IsTrace(line, "shellpanel", "Title") && line.ends_with(" - ready"); },
      kStartBound));
  // With several visible windows, the last one enumerated is kept.
  for (HWND window : TopLevelWindowsOf(host_->ProcessId()))
    if (IsWindowVisible(window)) window_ = window;
  ASSERT_NE(window_, nullptr) << "no visible window";
}

std::string RunningHost::LastTitleSet() {
  std::string title;
  for (const SampleTraceLine &trace : ParseSampleTraces(host_->Lines()))
    if (trace.source == "shellpanel" && trace.event == "Title")
      title = trace.detail.substr(std::string("text=").size());
  return title;
}

void RunningHost::ExpectOrderedEnd() {
  const std::vector<SampleTraceLine> traces = ParseSampleTraces(host_->Lines());
  const int exit = IndexOf(traces, "shellpanel", "ApplicationExit");
  const int worker = IndexOf(traces, "voicecore", "WorkerStopped");
  EXPECT_GE(exit, 0) << "no ApplicationExit";
  // A missing worker line gives -1, so it fails here too.
  EXPECT_GT(worker, exit) << "the plug-in's worker did not stop after ApplicationExit";
}
