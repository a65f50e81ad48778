// The frames the single-instance transport carries: a later process's command line, and the
// running instance's acknowledgement. Both directions use the same layout:
//
//   offset 0  4 bytes  magic "SVIF"
//          4  1 byte   version (1)
//          5  1 byte   type (1 command line, 2 acknowledgement)
//          6  2 bytes  zero
//          8  4 bytes  payload length, little-endian
//         12  payload: for a command line a 4-byte count, then per argument a 4-byte length and
//             that many bytes of UTF-8 without NUL; an acknowledgement has none.
//
// Everything from outside is bounded before it is trusted: the whole frame is at most
// kMaxFrameBytes and a command line at most kMaxArguments arguments.
#pragma once

#include "single_instance.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sorvela::forms {

// Larger than the longest Windows command line in UTF-8 (32767 UTF-16 units, 3 bytes each).
constexpr size_t kMaxFrameBytes = 128 * 1024;
constexpr size_t kMaxArguments = 4096;
constexpr size_t kFrameHeaderBytes = 12;

enum class FrameType : uint8_t { CommandLine = 1, Acknowledgement = 2 };

enum class FrameStatus {
  Complete,  // a whole valid frame starts the buffer
  NeedMore,  // valid so far; `needed` bytes in all are required
  Invalid,   // never valid, whatever follows; `reason` says why
};

struct DecodedFrame {
  FrameStatus status = FrameStatus::Invalid;
  size_t needed = 0;
  const char *reason = "";
  FrameType type = FrameType::CommandLine;
  CommandLine commandLine;
};

DecodedFrame DecodeFrame(std::span<const uint8_t> bytes);

// Nothing when the command line cannot be carried (too large, too many arguments, not UTF-8
// or holding NUL); reason then says which.
std::optional<std::vector<uint8_t>> EncodeCommandLine(const CommandLine &commandLine, const char **reason);
std::vector<uint8_t> EncodeAcknowledgement();

}  // namespace sorvela::forms
