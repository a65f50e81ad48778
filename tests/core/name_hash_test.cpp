#include "core/name_hash.h"

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "tests/common/page_before_gap.h"

namespace {

// The hash as it is defined, one character at a time.
uint32_t HashByDefinition(const std::string &name) {
  uint32_t hash = name.empty() ? 0 : uint8_t(name[0]);
  for (size_t k = 0; k < name.size(); k++) hash ^= std::rotl(uint32_t(uint8_t(name[k])), int(5 * (k + 1) % 32));
  return hash;
}

// Hashed twice: the first may keep the name, the second may answer from what was kept; both must
// give the name's hash.
void ExpectHashOf(const char *placed, const std::string &name, const std::string &what) {
  const uint32_t expected = HashByDefinition(name);
  EXPECT_EQ(NameHashFunction(placed), expected) << what;
  EXPECT_EQ(NameHashFunction(placed), expected) << what << ", hashed again";
}

// Bytes other than NUL, so that a name is as long as it was made.
char RandomCharacter(std::mt19937 &random) { return char(1 + random() % 255); }

TEST(NameHash, PinnedValues) {
  struct Case {
    std::string name;
    uint32_t hash;
  } cases[] = {
      {"", 0},
      {"Sorvela/Thread/Fork", 0xE0557BD0},
      {"Sorvela/System/WaitOnHandle", 0xF05A725A},
      {std::string(32, 'z'), 0xFFFFFF85},  // every rotation once
      {std::string(33, 'z'), 0xFFFFF0C5},
      {"A service name of fifty characters, past any kept!", 0xBCFF8D06},
      {"\x80\x81\xfe\xff", 0x0F8D1480},
      {"caf\xc3\xa9/\xe2\x82\xac", 0x9E178D19},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(HashByDefinition(c.name), c.hash) << c.name;
    ExpectHashOf(c.name.c_str(), c.name, c.name);
  }
}

// Every length up to well past what a thread keeps, at every alignment, with other bytes right
// before and after the name.
TEST(NameHash, EveryLengthAtEveryAlignment) {
  std::mt19937 random(7);
  alignas(8) char buffer[128];
  for (size_t length = 0; length <= 72; length++)
    for (size_t offset = 0; offset < 16; offset++) {
      for (char &c : buffer) c = RandomCharacter(random);
      std::string name(buffer + offset, length);
      buffer[offset + length] = '\0';
      ExpectHashOf(buffer + offset, name, "length " + std::to_string(length) + " at " + std::to_string(offset));
    }
}

// A name changed in place, at the address the thread has just hashed: the hash follows the bytes.
TEST(NameHash, ANameChangedInPlaceHashesAsItsNewBytes) {
  const std::string before = "Test/Name/Changing";
  struct Case {
    const char *what;
    std::string after;  // written over `before`, its NUL included
  } cases[] = {
      {"last character", "Test/Name/Changinh"},
      {"first character", "Uest/Name/Changing"},
      {"a middle character", "Test/Nbme/Changing"},
      {"shorter", "Test/Name"},
      {"longer", "Test/Name/Changing/Further/On"},
      {"empty", ""},
  };
  for (const Case &c : cases)
    for (size_t offset = 0; offset < 8; offset++) {
      alignas(8) char buffer[64] = {};
      memcpy(buffer + offset, before.c_str(), before.size() + 1);
      ExpectHashOf(buffer + offset, before, c.what);
      memcpy(buffer + offset, c.after.c_str(), c.after.size() + 1);
      ExpectHashOf(buffer + offset, c.after, std::string(c.what) + " at " + std::to_string(offset));
    }
}

// The bytes right before and after the name change nothing.
TEST(NameHash, BytesAroundTheNameDoNotCount) {
  alignas(8) char buffer[32];
  memset(buffer, 'x', sizeof buffer);
  memcpy(buffer + 3, "abcdefghij", 11);
  const std::string name = "abcdefghij";
  ExpectHashOf(buffer + 3, name, "as written");
  buffer[2] = 'y';
  buffer[14] = 'y';
  ExpectHashOf(buffer + 3, name, "with the bytes around it changed");
}

// Many names at many addresses, often changed by one byte where the thread hashed them last.
TEST(NameHash, RandomNamesAndChangesMatchTheDefinition) {
  std::mt19937 random(11);
  alignas(8) char buffer[256];
  for (char &c : buffer) c = RandomCharacter(random);
  for (int round = 0; round < 20000; round++) {
    const size_t offset = random() % 160;
    const size_t length = random() % 64;
    for (size_t i = 0; i < length; i++)
      if (round % 2 == 0 || random() % 16 == 0) buffer[offset + i] = RandomCharacter(random);
    buffer[offset + length] = '\0';
    const std::string name(buffer + offset, length);
    ASSERT_EQ(NameHashFunction(buffer + offset), HashByDefinition(name)) << "round " << round;
    buffer[offset + length] = RandomCharacter(random);
  }
}

// A name whose NUL is the last readable byte: nothing past it is read.
TEST(NameHash, ANameEndingAtAnUnreadablePage) {
  sorvela::test::PageBeforeGap page;
  ASSERT_NE(page.End(), nullptr);
  for (size_t length = 0; length <= 72; length++) {
    char *name = page.End() - length - 1;
    memset(name, 'a' + int(length % 26), length);
    name[length] = '\0';
    ExpectHashOf(name, std::string(name, length), "length " + std::to_string(length));
  }
}

#if defined(__SANITIZE_ADDRESS__)
// A name freed before it is hashed is reported, whether the thread kept it before or not.
TEST(NameHashDeathTest, AFreedNameIsReported) {
  for (bool hashedBefore : {false, true}) {
    EXPECT_DEATH(
        {
          char *name = static_cast<char *>(malloc(16));
          strcpy(name, "Test/Freed");
          if (hashedBefore) NameHashFunction(name);
          const char *volatile freed = name;  // out of the compiler's sight: the use is the point
          free(name);
          NameHashFunction(freed);
        },
        "heap-use-after-free")
        << (hashedBefore ? "hashed before" : "never hashed");
  }
}
#endif

}  // namespace
