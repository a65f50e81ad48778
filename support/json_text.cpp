#include "support/json_text.h"

#include <cstddef>
#include <cstdio>

namespace {

// Length of the well-formed UTF-8 sequence at `text`, or 0: one byte that is not UTF-8 would
// make the whole document unreadable.
size_t Utf8Sequence(const unsigned char *text) {
  const unsigned char lead = text[0];
  size_t length;
  unsigned minimum;
  unsigned code;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, minimum = 0x80, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800, code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000, code = lead & 0x07;
  } else {
    return 0;
  }
  for (size_t i = 1; i < length; i++) {
    if ((text[i] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (text[i] & 0x3F);
  }
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

void AppendJsonString(const char *text, std::string &out) {
  out += '"';
  const auto *at = reinterpret_cast<const unsigned char *>(text);
  while (*at) {
    const unsigned char c = *at;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      at++;
    } else if (c < 0x20) {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
      at++;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      at++;
    } else if (const size_t length = Utf8Sequence(at)) {
      out.append(reinterpret_cast<const char *>(at), length);
      at += length;
    } else {
      out += "\\ufffd";
      at++;
    }
  }
  out += '"';
}
