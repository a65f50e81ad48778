#include "json_value.h"

#include <cstdlib>
#include <cstring>

namespace sorvela::testing {

namespace {

class Reader {
 public:
  explicit Reader(const std::string &text) : text_(text) {}

  std::optional<JsonValue> Run(std::string *error) {
    JsonValue value;
    Space();
    if (Value(value, 0)) {
      Space();
      if (at_ == text_.size()) return value;
      Fail("text after the value");
    }
    *error = error_;
    return std::nullopt;
  }

 private:
  static constexpr int kDeepest = 200;

  bool Fail(const char *what) {
    if (error_.empty()) error_ = std::string(what) + " at byte " + std::to_string(at_);
    return false;
  }
  char Peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  void Space() {
    while (at_ < text_.size() && std::strchr(" \t\r\n", text_[at_]) != nullptr) ++at_;
  }
  bool Literal(const char *word) {
    const size_t length = std::strlen(word);
    if (text_.compare(at_, length, word) != 0) return Fail("unknown word");
    at_ += length;
    return true;
  }
  bool Hex4(unsigned *code) {
    if (at_ + 4 > text_.size()) return Fail("short \\u escape");
    *code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      *code <<= 4;
      if (c >= '0' && c <= '9')
        *code |= unsigned(c - '0');
      else if (c >= 'a' && c <= 'f')
        *code |= unsigned(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        *code |= unsigned(c - 'A' + 10);
      else
        return Fail("bad \\u escape");
    }
    return true;
  }
  static void PutUtf8(unsigned code, std::string &out) {
    if (code < 0x80) {
      out += char(code);
    } else if (code < 0x800) {
      out += char(0xC0 | (code >> 6));
      out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += char(0xE0 | (code >> 12));
      out += char(0x80 | ((code >> 6) & 0x3F));
      out += char(0x80 | (code & 0x3F));
    } else {
      out += char(0xF0 | (code >> 18));
      out += char(0x80 | ((code >> 12) & 0x3F));
      out += char(0x80 | ((code >> 6) & 0x3F));
      out += char(0x80 | (code & 0x3F));
    }
  }
  // A UTF-8 sequence starting at at_, copied whole.
  bool Utf8(std::string &out) {
    const unsigned char lead = static_cast<unsigned char>(text_[at_]);
    size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead <= 0xDF ? 2 : 0;
    if (lead >= 0xF5) length = 0;
    if (length == 0 || at_ + length > text_.size()) return Fail("not UTF-8");
    unsigned code = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
      const unsigned char c = static_cast<unsigned char>(text_[at_ + i]);
      if ((c & 0xC0) != 0x80) return Fail("not UTF-8");
      code = (code << 6) | (c & 0x3F);
    }
    const unsigned minimum = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return Fail("not UTF-8");
    out.append(text_, at_, length);
    at_ += length;
    return true;
  }
  bool String(std::string &out) {
    if (Peek() != '"') return Fail("expected a string");
    ++at_;
    while (at_ < text_.size()) {
      const unsigned char c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20) return Fail("control character in a string");
      if (c >= 0x80) {
        if (!Utf8(out)) return false;
        continue;
      }
      ++at_;
      if (c != '\\') {
        out += char(c);
        continue;
      }
      const char e = Peek();
      ++at_;
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          unsigned code = 0;
          if (!Hex4(&code)) return false;
          if (code >= 0xD800 && code <= 0xDBFF) {
            unsigned low = 0;
            if (!Literal("\\u") || !Hex4(&low) || low < 0xDC00 || low > 0xDFFF) return Fail("lone surrogate");
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          } else if (code >= 0xDC00 && code <= 0xDFFF) {
            return Fail("lone surrogate");
          }
          PutUtf8(code, out);
          break;
        }
        default:
          return Fail("bad escape");
      }
    }
    return Fail("unterminated string");
  }
  bool Number(double &out) {
    const size_t start = at_;
    if (Peek() == '-') ++at_;
    if (Peek() == '0') {
      ++at_;
    } else if (Peek() >= '1' && Peek() <= '9') {
      while (std::isdigit(static_cast<unsigned char>(Peek()))) ++at_;
    } else {
      return Fail("expected a value");
    }
    if (Peek() == '.') {
      ++at_;
      if (!std::isdigit(static_cast<unsigned char>(Peek()))) return Fail("expected a digit");
      while (std::isdigit(static_cast<unsigned char>(Peek()))) ++at_;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++at_;
      if (Peek() == '+' || Peek() == '-') ++at_;
      if (!std::isdigit(static_cast<unsigned char>(Peek()))) return Fail("expected a digit");
      while (std::isdigit(static_cast<unsigned char>(Peek()))) ++at_;
    }
    out = std::strtod(text_.substr(start, at_ - start).c_str(), nullptr);
    return true;
  }
  bool Value(JsonValue &value, int depth) {
    if (depth > kDeepest) return Fail("nested too deep");
    switch (Peek()) {
      case '{':
        value.kind = JsonValue::Kind::kObject;
        ++at_;
        Space();
        if (Peek() == '}') return ++at_, true;
        for (;;) {
          Space();
          std::pair<std::string, JsonValue> member;
          if (!String(member.first)) return false;
          Space();
          if (Peek() != ':') return Fail("expected ':'");
          ++at_;
          Space();
          if (!Value(member.second, depth + 1)) return false;
          value.members.push_back(std::move(member));
          Space();
          if (Peek() == '}') return ++at_, true;
          if (Peek() != ',') return Fail("expected ',' or '}'");
          ++at_;
        }
      case '[':
        value.kind = JsonValue::Kind::kArray;
        ++at_;
        Space();
        if (Peek() == ']') return ++at_, true;
        for (;;) {
          Space();
          value.items.emplace_back();
          if (!Value(value.items.back(), depth + 1)) return false;
          Space();
          if (Peek() == ']') return ++at_, true;
          if (Peek() != ',') return Fail("expected ',' or ']'");
          ++at_;
        }
      case '"':
        value.kind = JsonValue::Kind::kString;
        return String(value.text);
      case 't':
        value.kind = JsonValue::Kind::kBool;
        value.boolean = true;
        return Literal("true");
      case 'f':
        value.kind = JsonValue::Kind::kBool;
        return Literal("false");
      case 'n':
        return Literal("null");
      default:
        value.kind = JsonValue::Kind::kNumber;
        return Number(value.number);
    }
  }

  const std::string &text_;
  size_t at_ = 0;
  std::string error_;
};

}  // namespace

const JsonValue *JsonValue::Find(const std::string &key) const {
  for (const auto &[name, value] : members)
    if (name == key) return &value;
  return nullptr;
}

std::string JsonValue::TextOf(const std::string &key) const {
  const JsonValue *value = Find(key);
  return value && value->kind == Kind::kString ? value->text : std::string();
}

std::optional<JsonValue> ParseJson(const std::string &text, std::string *error) { return Reader(text).Run(error); }

}  // namespace sorvela::testing
