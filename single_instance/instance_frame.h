// The frames the single-instance transport carries: a later process's command line, and the
// running instance's two replies. Every frame has the same layout:
//
//   offset 0  4 bytes  magic "SVIF"
//          4  1 byte   version (2)
//          5  1 byte   type (1 command line, 2 taken, 3 delivered)
//          6  2 bytes  zero
//          8  4 bytes  payload length, little-endian
//         12  payload: for a command line a 4-byte count, then per argument a 4-byte length and
//             that many bytes, any byte but NUL; the replies have none.
//
// A later process sends its command line; the running instance answers "taken" once it has
// queued the line for delivery and "delivered" once it has delivered it, then closes.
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

// Every command line a process can be started with fits. Linux allows at most 6 MiB of
// arguments and environment together (3/4 of the 8 MiB stack limit), so at most 6 MiB / 9
// arguments (a pointer and a NUL each); Windows at most 32767 UTF-16 units, that is about
// 96 KiB of UTF-8 in at most 16384 arguments.
constexpr size_t kMaxFrameBytes = 8 * 1024 * 1024;
constexpr size_t kMaxArguments = 1024 * 1024;
constexpr size_t kFrameHeaderBytes = 12;

enum class FrameType : uint8_t { CommandLine = 1, Taken = 2, Delivered = 3 };

// How the frame type reads in a log line.
const char *FrameTypeName(FrameType type);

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

// Nothing when the command line cannot be carried (larger than any process can be started
// with, or holding NUL); reason then says which.
std::optional<std::vector<uint8_t>> EncodeCommandLine(const CommandLine &commandLine, const char **reason);
// A reply: FrameType::Taken or FrameType::Delivered.
std::vector<uint8_t> EncodeReply(FrameType type);

}  // namespace sorvela::forms
