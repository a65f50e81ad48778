// A host started for a desktop test: without arguments it runs until it is told to end. The
// fixture waits until the main-window module has seen both modules-loaded stages and shown
// them in its title, with its window shown.
#ifndef SORVELA_TESTS_SHELL_RUNNING_HOST_WIN_H
#define SORVELA_TESTS_SHELL_RUNNING_HOST_WIN_H

#include "tests/common/host_process.h"

#include <sorvela/platform.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

std::vector<HWND> TopLevelWindowsOf(unsigned long processId);

// What the system does at the end of a session (`reason`: ENDSESSION_LOGOFF, 0 for shutdown,
// ...): asks each top-level window of the process, then tells each, waiting for each answer up
// to its limit and passing over a window whose thread serves no messages; true when every
// window agreed.
bool EndSessionOf(unsigned long processId, LPARAM reason, std::chrono::milliseconds queryLimit,
                  std::chrono::milliseconds endLimit);

class RunningHost : public testing::Test {
 protected:
  void SetUp() override;

  // The title the main-window module set last.
  std::string LastTitleSet();
  // Expects the lines of the host's ordered end: the application's exit event, then the
  // plug-in's worker ending on the shutdown signal.
  void ExpectOrderedEnd();

  std::unique_ptr<HostProcess> host_;
  HWND window_ = nullptr;
};

#endif
