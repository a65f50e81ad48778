// UTF-8 to UTF-16 (MultiByteToWideChar), and the arithmetic a window's drawing leans on
// (MulDiv, InflateRect): the same answers from our layer as from Win32.
#include <sorvela/platform.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using WideString = std::basic_string<WCHAR>;

// Converts in two passes: the first call, without a buffer, only asks for the size, and the second
// must write exactly that many units. The length is passed explicitly, so no terminator is
// counted. A size of 0, as for empty input, gives an empty string.
WideString Converted(const std::string &utf8) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  WideString wide(static_cast<size_t>(size > 0 ? size : 0), WCHAR{});
  if (size > 0) {
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size), size);
  }
  return wide;
}

TEST(Text, Utf8BecomesUtf16AndMalformedBytesBecomeTheReplacementCharacter) {
  struct Case {
    const char *what;
    std::string utf8;
    WideString utf16;
  };
  // The pair follows from U+1F4DE: less 0x10000 it is 0xF4DE, whose upper bits 0x3D give 0xD83D
  // and lower ten bits 0xDE give 0xDCDE. The stray byte costs one replacement character and leaves
  // its neighbours intact.
  const Case cases[] = {
      {"ASCII", "Zephan - ready", SOR_W("Zephan - ready")},
      {"two and three bytes", "\xC3\xA9\xE2\x82\xAC", WideString{0x00E9, 0x20AC}},
      {"outside the basic plane: a surrogate pair", "\xF0\x9F\x93\x9E", WideString{0xD83D, 0xDCDE}},
      {"a stray continuation byte", "a\x80z", WideString{u'a', 0xFFFD, u'z'}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Converted(c.utf8), c.utf16);
  }
}

TEST(Text, AZeroTerminatedTextIsConvertedWithItsTerminatorAndASmallBufferIsRefused) {
  WCHAR wide[8] = {};
  // Length -1 means "up to and including the terminator", hence 4 for three letters.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, wide, 8), 4);
  EXPECT_EQ(WideString(wide), SOR_W("abc"));
  SetLastError(0);
  // Seven units are needed and three offered.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abcdef", -1, wide, 3), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(Metrics, MulDivRoundsHalfAwayFromZeroAndRefusesWhatDoesNotFit) {
  struct Case {
    int number, numerator, denominator, result;
  };
  // 9 * 96 / 72 is a 9-point font at 96 DPI, 12 pixels. 5 * 1 / 2 is 2.5 and rounds to 3, its
  // negatives to -3. A zero denominator and a result beyond 32 bits both give -1.
  for (const Case &c : {Case{12, 96, 96, 12}, Case{12, 144, 96, 18}, Case{9, 96, 72, 12}, Case{5, 1, 2, 3},
                        Case{-5, 1, 2, -3}, Case{5, -1, 2, -3}, Case{7, 1, 0, -1}, Case{0x7FFFFFFF, 2, 1, -1}}) {
    SCOPED_TRACE(std::to_string(c.number) + " * " + std::to_string(c.numerator) + " / " +
                 std::to_string(c.denominator));
    EXPECT_EQ(MulDiv(c.number, c.numerator, c.denominator), c.result);
  }
}

TEST(Metrics, InflateRectGrowsOrShrinksEverySide) {
  RECT area{0, 0, 800, 600};
  // Negative amounts shrink: each edge moves in by 12, so the width drops by 24, from 800 to 776.
  ASSERT_TRUE(InflateRect(&area, -12, -12));
  EXPECT_EQ(area.left, 12);
  EXPECT_EQ(area.top, 12);
  EXPECT_EQ(area.right, 788);
  EXPECT_EQ(area.bottom, 588);
}

}  // namespace
