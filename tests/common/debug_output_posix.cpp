#include "debug_output.h"

#include <gtest/gtest.h>

// The channel is standard error on this platform.
DebugOutputCapture::DebugOutputCapture() { testing::internal::CaptureStderr(); }

DebugOutputCapture::~DebugOutputCapture() { testing::internal::GetCapturedStderr(); }

std::string DebugOutputCapture::Take() {
  std::string text = testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  return text;
}
