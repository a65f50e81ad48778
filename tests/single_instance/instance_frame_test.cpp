/*
 * Exercises the frame codec in both directions: lines encoded here must decode unchanged, and
 * bytes the encoder would not produce must be refused. Encode supplies valid frames, which the
 * tests decode whole, cut short or damage. Raw, U32 and kHeaderStart build the rest by hand. A
 * 12-byte header ends in the payload length; a command line's payload is an argument count, then a
 * length and bytes for each argument.
 */
#include "single_instance/instance_frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace sorvela::forms {
namespace {

using Bytes = std::vector<uint8_t>;

// EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns a
// value. After a failure the caller gets an empty frame.
Bytes Encode(const CommandLine &commandLine) {
  const char *reason = "";
  auto frame = EncodeCommandLine(commandLine, &reason);
  EXPECT_TRUE(frame.has_value()) << reason;
  return frame.value_or(Bytes{});
}

// A frame written byte by byte, to say things the encoder never would.
Bytes Raw(std::initializer_list<std::vector<uint8_t>> parts) {
  Bytes out;
  for (const auto &part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Least significant byte first, so 10 becomes 0A 00 00 00.
Bytes U32(uint32_t value) { return {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)}; }

// The first eight header bytes for a command line (type 1); a U32 payload length must follow to
// complete the header.
const Bytes kHeaderStart = {'S', 'V', 'I', 'F', 2, 1, 0, 0};

TEST(InstanceFrame, CommandLinesSurviveTheRoundTripWhole) {
  const std::vector<CommandLine> lines = {
      {},
      {""},
      {"call=+4930123456"},
      {"drop=1", "with space", "", "ünïcødé ☎", "\xF0\x9F\x93\x9E"},
      // Bytes as the process received them, UTF-8 or not: Latin-1, a broken sequence, an
      // overlong form, a surrogate, beyond U+10FFFF, a lone 0xFF.
      {"call=caf\xE9", "\xC3\x28", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"},
      CommandLine(kMaxArguments, "x"),
      // More than one Linux argument may hold, in several.
      {std::string(128 * 1024, 'a'), std::string(128 * 1024, 'b'), std::string(128 * 1024, 'c')},
  };
  for (const CommandLine &line : lines) {
    const Bytes frame = Encode(line);
    const DecodedFrame decoded = DecodeFrame(frame);
    ASSERT_EQ(decoded.status, FrameStatus::Complete) << decoded.reason;
    EXPECT_EQ(decoded.type, FrameType::CommandLine);
    EXPECT_EQ(decoded.commandLine, line);
    EXPECT_EQ(decoded.needed, frame.size());
  }
  for (FrameType type : {FrameType::Taken, FrameType::Delivered}) {
    const DecodedFrame reply = DecodeFrame(EncodeReply(type));
    EXPECT_EQ(reply.status, FrameStatus::Complete);
    EXPECT_EQ(reply.type, type);
    EXPECT_STRNE(FrameTypeName(type), FrameTypeName(FrameType::CommandLine));
  }
}

TEST(InstanceFrame, EveryTruncationAsksForTheRestAndNoMore) {
  const Bytes frame = Encode({"call=1", "second"});
  // Stops one byte short of the whole frame, and starts at zero so that empty input also counts as
  // incomplete.
  for (size_t length = 0; length < frame.size(); ++length) {
    SCOPED_TRACE(length);
    const DecodedFrame decoded = DecodeFrame(std::span(frame.data(), length));
    ASSERT_EQ(decoded.status, FrameStatus::NeedMore);
    // Until the header is whole the total is unknown. Here the payload is 4 + (4 + 6) + (4 + 6) =
    // 24 bytes, so lengths 0 to 11 ask for 12 and lengths 12 to 35 ask for 36.
    EXPECT_EQ(decoded.needed, length < kFrameHeaderBytes ? kFrameHeaderBytes : frame.size());
  }
}

TEST(InstanceFrame, MalformedFramesAreRefusedWithAReason) {
  const Bytes good = Encode({"call=1"});
  Bytes wrongMagic = good;
  wrongMagic[0] = 'X';
  Bytes wrongVersion = good;
  wrongVersion[4] = 1;  // the version before replies said "taken"
  Bytes wrongType = good;
  wrongType[5] = 9;
  Bytes reserved = good;
  reserved[7] = 1;
  // The damaged copies differ from a good frame in one byte each. Length 0xFFFFFFFF plus the
  // header would wrap to 11 in 32 bits. A payload of 9 holds the count, one length and one byte,
  // so a count of 2 has nothing left for its second argument.
  const struct {
    const char *name;
    Bytes bytes;
  } cases[] = {
      {"wrong magic", wrongMagic},
      {"wrong magic seen in the first byte", {'G'}},
      {"wrong version", wrongVersion},
      {"unknown type", wrongType},
      {"reserved bytes set", reserved},
      {"oversized", Raw({kHeaderStart, U32(kMaxFrameBytes)})},
      {"length near 4 GiB", Raw({kHeaderStart, U32(0xFFFFFFFF)})},
      {"no count", Raw({kHeaderStart, U32(2), {0, 0}})},
      {"too many arguments", Raw({kHeaderStart, U32(4), U32(kMaxArguments + 1)})},
      {"argument length past the end", Raw({kHeaderStart, U32(10), U32(1), U32(3), {'a', 'b'}})},
      {"huge argument length", Raw({kHeaderStart, U32(9), U32(1), U32(0xFFFFFFFF), {'a'}})},
      {"count larger than the arguments", Raw({kHeaderStart, U32(9), U32(2), U32(1), {'a'}})},
      {"bytes after the last argument", Raw({kHeaderStart, U32(10), U32(1), U32(1), {'a', 'b'}})},
      {"embedded NUL", Raw({kHeaderStart, U32(10), U32(1), U32(2), {'a', 0}})},
      {"taken reply with payload", Raw({{'S', 'V', 'I', 'F', 2, 2, 0, 0}, U32(4), U32(0)})},
      {"delivered reply with payload", Raw({{'S', 'V', 'I', 'F', 2, 3, 0, 0}, U32(4), U32(0)})},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const DecodedFrame decoded = DecodeFrame(c.bytes);
    EXPECT_EQ(decoded.status, FrameStatus::Invalid);
    EXPECT_STRNE(decoded.reason, "");
    // Arguments read before the fault was found must not leak out.
    EXPECT_TRUE(decoded.commandLine.empty());
  }
}

TEST(InstanceFrame, CommandLinesThatCannotTravelAreRefusedBeforeSending) {
  // The explicit size 3 keeps the NUL inside the string; without it the text would end at "a".
  const struct {
    const char *name;
    CommandLine line;
  } cases[] = {
      {"too long", {std::string(kMaxFrameBytes, 'x')}},
      {"too many arguments", CommandLine(kMaxArguments + 1, "x")},
      {"embedded NUL", {std::string("a\0b", 3)}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const char *reason = "";
    EXPECT_FALSE(EncodeCommandLine(c.line, &reason).has_value());
    EXPECT_STRNE(reason, "");
  }
  // The largest command line that fits is still carried.
  const size_t fits = kMaxFrameBytes - kFrameHeaderBytes - 8;
  // The 8 bytes set aside are the argument count and the single argument's length, so this frame
  // lands exactly on the limit.
  const Bytes frame = Encode({std::string(fits, 'x')});
  EXPECT_EQ(frame.size(), kMaxFrameBytes);
  EXPECT_EQ(DecodeFrame(frame).status, FrameStatus::Complete);
}

}  // namespace
}  // namespace sorvela::forms
