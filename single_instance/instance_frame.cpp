/*
 * Turns command lines and replies into byte frames and back. Encoding writes the fixed header
 * first and appends the payload, if there is one. Decoding keeps no state between calls: it takes
 * everything received so far, from the first byte of a frame, and judges it anew, so the bytes
 * must be kept and added to while the status is NeedMore. Both directions apply the same limits,
 * so DecodeFrame accepts whatever EncodeCommandLine produces.
 */
#include "instance_frame.h"

#include <string_view>

namespace sorvela::forms {
namespace {

constexpr uint8_t kMagic[4] = {'S', 'V', 'I', 'F'};
constexpr uint8_t kVersion = 2;

// Built from shifts, so host byte order and alignment do not matter: 2C 01 00 00 gives 300. The
// caller must have checked that four bytes exist at this offset.
uint32_t ReadU32(std::span<const uint8_t> bytes, size_t at) {
  return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
         uint32_t{bytes[at + 3]} << 24;
}

void AppendU32(std::vector<uint8_t> &out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

std::vector<uint8_t> Header(FrameType type, uint32_t payloadBytes) {
  std::vector<uint8_t> out(kMagic, kMagic + 4);
  out.push_back(kVersion);
  out.push_back(static_cast<uint8_t>(type));
  out.push_back(0);
  out.push_back(0);
  AppendU32(out, payloadBytes);
  return out;
}

// The status keeps its default, Invalid. Only the pointer is stored, so reason must be a string
// literal.
DecodedFrame Invalid(const char *reason) {
  DecodedFrame frame;
  frame.reason = reason;
  return frame;
}

// Holds only while the enumerators are contiguous, with CommandLine lowest and Delivered highest.
bool KnownType(uint8_t type) {
  return type >= uint8_t(FrameType::CommandLine) && type <= uint8_t(FrameType::Delivered);
}

// Arguments travel as the bytes the process received; only NUL cannot be in one.
bool Carriable(std::string_view argument) { return argument.find('\0') == std::string_view::npos; }

}  // namespace

const char *FrameTypeName(FrameType type) {
  switch (type) {
    case FrameType::CommandLine:
      return "a command line";
    case FrameType::Taken:
      return "a taken reply";
    case FrameType::Delivered:
      return "a delivered reply";
  }
  return "an unknown frame";
}

DecodedFrame DecodeFrame(std::span<const uint8_t> bytes) {
  // Each header field is judged as soon as its bytes are there, so garbage is refused early.
  for (size_t i = 0; i < 4 && i < bytes.size(); ++i)
    if (bytes[i] != kMagic[i]) return Invalid("bad magic");
  if (bytes.size() > 4 && bytes[4] != kVersion) return Invalid("unknown version");
  if (bytes.size() > 5 && !KnownType(bytes[5])) return Invalid("unknown frame type");
  if ((bytes.size() > 6 && bytes[6] != 0) || (bytes.size() > 7 && bytes[7] != 0)) return Invalid("reserved bytes set");
  DecodedFrame frame;
  frame.status = FrameStatus::NeedMore;
  // The payload length is unknown until the header is whole, so only the header is asked for at
  // first.
  frame.needed = kFrameHeaderBytes;
  if (bytes.size() < kFrameHeaderBytes) return frame;

  const uint32_t payloadBytes = ReadU32(bytes, 8);
  // Tested before the payload is waited for, so a huge length is refused from the header alone.
  if (payloadBytes > kMaxFrameBytes - kFrameHeaderBytes) return Invalid("frame too large");
  frame.type = static_cast<FrameType>(bytes[5]);
  if (frame.type != FrameType::CommandLine && payloadBytes != 0) return Invalid("reply with payload");
  frame.needed = kFrameHeaderBytes + payloadBytes;
  // Bytes beyond needed are ignored, not refused.
  if (bytes.size() < frame.needed) return frame;
  frame.status = FrameStatus::Complete;
  if (frame.type != FrameType::CommandLine) return frame;

  const auto payload = bytes.subspan(kFrameHeaderBytes, payloadBytes);
  if (payload.size() < 4) return Invalid("missing argument count");
  const uint32_t count = ReadU32(payload, 0);
  if (count > kMaxArguments) return Invalid("too many arguments");
  // For the arguments "ab" and "c" the payload is 4 + (4 + 2) + (4 + 1) = 15 bytes, and at goes 4,
  // 10, 15.
  size_t at = 4;
  for (uint32_t i = 0; i < count; ++i) {
    if (payload.size() - at < 4) return Invalid("argument length past the end");
    const uint32_t length = ReadU32(payload, at);
    at += 4;
    // at never passes payload.size(), so this subtraction cannot wrap, while at + length could
    // where size_t has 32 bits.
    if (payload.size() - at < length) return Invalid("argument past the end");
    std::string argument(reinterpret_cast<const char *>(payload.data() + at), length);
    at += length;
    if (!Carriable(argument)) return Invalid("argument holds NUL");
    frame.commandLine.push_back(std::move(argument));
  }
  if (at != payload.size()) return Invalid("bytes after the last argument");
  return frame;
}

std::optional<std::vector<uint8_t>> EncodeCommandLine(const CommandLine &commandLine, const char **reason) {
  if (commandLine.size() > kMaxArguments) {
    *reason = "too many arguments";
    return std::nullopt;
  }
  size_t payloadBytes = 4;
  for (const std::string &argument : commandLine) {
    if (!Carriable(argument)) {
      *reason = "an argument holds NUL";
      return std::nullopt;
    }
    payloadBytes += 4 + argument.size();
    // Tested per argument, which keeps the sum small enough for the 32-bit length fields written
    // below.
    if (payloadBytes > kMaxFrameBytes - kFrameHeaderBytes) {
      *reason = "command line too long";
      return std::nullopt;
    }
  }
  std::vector<uint8_t> out = Header(FrameType::CommandLine, static_cast<uint32_t>(payloadBytes));
  out.reserve(kFrameHeaderBytes + payloadBytes);
  AppendU32(out, static_cast<uint32_t>(commandLine.size()));
  for (const std::string &argument : commandLine) {
    AppendU32(out, static_cast<uint32_t>(argument.size()));
    out.insert(out.end(), argument.begin(), argument.end());
  }
  return out;
}

std::vector<uint8_t> EncodeReply(FrameType type) { return Header(type, 0); }

}  // namespace sorvela::forms
