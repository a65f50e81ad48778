// The single-instance frame decoder meets bytes from another process: whatever arrives, it
// must answer without reading out of bounds, never ask for more than a frame may hold, and a
// command line it accepts must survive encoding and decoding unchanged.
#include <cstdint>
#include <cstdlib>

#include "single_instance/instance_frame.h"

using namespace sorvela::forms;

namespace {

void Require(bool holds) {
  if (!holds) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const DecodedFrame frame = DecodeFrame({data, size});
  switch (frame.status) {
    case FrameStatus::NeedMore:
      Require(frame.needed > size && frame.needed <= kMaxFrameBytes);
      break;
    case FrameStatus::Invalid:
      Require(frame.reason && *frame.reason);
      break;
    case FrameStatus::Complete:
      if (frame.type == FrameType::CommandLine) {
        Require(frame.commandLine.size() <= kMaxArguments);
        const char *reason = nullptr;
        const auto encoded = EncodeCommandLine(frame.commandLine, &reason);
        Require(encoded.has_value());
        const DecodedFrame again = DecodeFrame(*encoded);
        Require(again.status == FrameStatus::Complete && again.commandLine == frame.commandLine);
      }
      break;
  }
  return 0;
}
