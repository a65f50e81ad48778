/*
 * Converts text between UTF-16 and UTF-8, putting U+FFFD in place of malformed input instead of
 * failing. Towards UTF-8, surrogate pairs are joined and each code point is appended to a string;
 * towards UTF-16, code points are decoded one by one and their units counted or stored.
 */
#include "text.h"

#include <cstring>

namespace sorvela::platform {

namespace {

// Does not check `c`: the caller has already replaced lone surrogates.
void append_utf8(std::string &out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string utf8_from_utf16(LPCWSTR text) {
  std::string out;
  if (!text) return out;
  for (const WCHAR *p = text; *p; ++p) {
    char32_t c = *p;
    // Reading p[1] stays in bounds: *p is not zero, so p[1] is at worst the terminator, which
    // fails the range test.
    if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(p[1]) - 0xDC00);
      ++p;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    append_utf8(out, c);
  }
  return out;
}

}  // namespace sorvela::platform

namespace {

// One code point from UTF-8 at `p` (before `end`), advancing `p`; U+FFFD for a malformed one.
char32_t DecodeUtf8(const unsigned char *&p, const unsigned char *end) {
  const unsigned char lead = *p++;
  if (lead < 0x80) return lead;
  // Leads from 0xF5 up get 2 here, so the next line must reject them separately.
  const int extra = lead >= 0xF0 && lead < 0xF5 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 && lead < 0xE0 ? 1 : -1;
  if (extra < 0 || lead >= 0xF5) return 0xFFFD;
  char32_t c = lead & (0x3F >> extra);
  for (int i = 0; i < extra; ++i) {
    // The offending byte is not consumed and becomes the next lead: E2 41 gives U+FFFD, then 'A'.
    if (p == end || (*p & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (*p++ & 0x3F);
  }
  // Indexed by `extra`, this rejects overlong forms: E0 80 80 decodes to 0, below 0x800.
  const char32_t smallest[] = {0, 0x80, 0x800, 0x10000};
  if (c < smallest[extra] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return 0xFFFD;
  return c;
}

}  // namespace

SOR_PLATFORM_API int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                                                LPWSTR lpWideCharStr, int cchWideChar) {
  if (CodePage != CP_UTF8 || dwFlags != 0 || lpMultiByteStr == nullptr || cbMultiByte == 0 || cchWideChar < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // -1: the text is zero-terminated, and the terminator is converted too.
  const size_t length = cbMultiByte < 0 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
  const auto *p = reinterpret_cast<const unsigned char *>(lpMultiByteStr);
  const unsigned char *end = p + length;
  int needed = 0;
  while (p < end) {
    const char32_t c = DecodeUtf8(p, end);
    const int units = c >= 0x10000 ? 2 : 1;
    // With a zero cchWideChar nothing is written and the loop only counts.
    if (cchWideChar > 0) {
      if (needed + units > cchWideChar) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
      }
      if (units == 2) {
        // U+1F600 leaves 0xF600, stored as D83D DE00.
        lpWideCharStr[needed] = static_cast<WCHAR>(0xD800 + ((c - 0x10000) >> 10));
        lpWideCharStr[needed + 1] = static_cast<WCHAR>(0xDC00 + ((c - 0x10000) & 0x3FF));
      } else {
        lpWideCharStr[needed] = static_cast<WCHAR>(c);
      }
    }
    needed += units;
  }
  return needed;
}
