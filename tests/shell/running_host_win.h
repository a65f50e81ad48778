// A host started for a desktop test: without arguments it runs until it is told to end. The
// fixture waits until the main-window module has seen both modules-loaded stages and shown
// them in its title, with its window shown.
#ifndef SORVELA_TESTS_SHELL_RUNNING_HOST_WIN_H
#define SORVELA_TESTS_SHELL_RUNNING_HOST_WIN_H

#include "tests/common/host_process.h"

#include <sorvela/platform.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

std::vector<HWND> TopLevelWindowsOf(unsigned long processId);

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
