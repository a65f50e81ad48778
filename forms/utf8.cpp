/*
 * Converts text between UTF-8 and UTF-16 without reporting errors: what cannot be decoded becomes
 * a replacement character and the conversion carries on. Towards UTF-16, a strict decoder yields
 * one code point at a time, which is then written as one unit or a surrogate pair. The other way,
 * pairs are joined first and the code point is written as one to four bytes.
 */
#include "utf8.h"

namespace sorvela::forms {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at text[pos]; advances pos. Returns false for an ill-formed sequence
// (pos then skips the bad lead byte only).
bool DecodeOne(std::string_view text, size_t &pos, char32_t &out) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  size_t length;
  char32_t min;
  if (lead < 0x80) {
    out = lead;
    ++pos;
    return true;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, min = 0x80, out = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, min = 0x800, out = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, min = 0x10000, out = lead & 0x07;
  } else {
    ++pos;
    return false;
  }
  // Subtracting from the size cannot wrap as long as pos is inside the text, which the caller's
  // loop condition ensures.
  if (text.size() - pos < length) {
    ++pos;
    return false;
  }
  for (size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) {
      ++pos;
      return false;
    }
    out = (out << 6) | (byte(pos + i) & 0x3F);
  }
  // The minimum rejects overlong forms: C0 80 decodes to 0, below 0x80. Surrogates and values
  // above U+10FFFF are not valid in UTF-8 either.
  if (out < min || out > 0x10FFFF || (out >= 0xD800 && out <= 0xDFFF)) {
    ++pos;
    return false;
  }
  pos += length;
  return true;
}

}  // namespace

WideString Utf8ToWide(std::string_view text) {
  WideString wide;
  wide.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    char32_t c;
    if (!DecodeOne(text, pos, c)) c = kReplacement;
    if (c >= 0x10000) {
      c -= 0x10000;
      // For U+1F600, c is now 0xF600: its upper ten bits give 0xD83D, its lower ten 0xDE00.
      wide.push_back(static_cast<WCHAR>(0xD800 + (c >> 10)));
      wide.push_back(static_cast<WCHAR>(0xDC00 + (c & 0x3FF)));
    } else {
      wide.push_back(static_cast<WCHAR>(c));
    }
  }
  return wide;
}

std::string WideToUtf8(const WCHAR *text, size_t length) {
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    char32_t c = static_cast<char16_t>(text[i]);
    // A high surrogate in the last unit has no partner to read, so it falls through to the
    // replacement below.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length) {
      const char32_t low = static_cast<char16_t>(text[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (c >= 0xD800 && c <= 0xDFFF) c = kReplacement;  // a lone surrogate
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace sorvela::forms
