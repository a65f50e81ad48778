#include "json_syntax.h"

#include <cctype>
#include <cstring>

namespace {

class Checker {
 public:
  explicit Checker(const std::string &text) : text_(text) {}

  std::string Run() {
    Space();
    if (!Value()) return Error();
    Space();
    if (at_ != text_.size()) return "text after the value at " + std::to_string(at_);
    return {};
  }

 private:
  std::string Error() const { return error_.empty() ? "malformed at " + std::to_string(at_) : error_; }
  bool Fail(const char *what) {
    if (error_.empty()) error_ = std::string(what) + " at " + std::to_string(at_);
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
  bool String() {
    if (Peek() != '"') return Fail("expected a string");
    for (++at_; at_ < text_.size(); ++at_) {
      const unsigned char c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20) return Fail("control character in a string");
      if (c != '\\') continue;
      const char escaped = ++at_ < text_.size() ? text_[at_] : '\0';
      if (escaped == 'u') {
        for (int i = 0; i < 4; ++i)
          if (++at_ >= text_.size() || !std::isxdigit(static_cast<unsigned char>(text_[at_])))
            return Fail("bad \\u escape");
      } else if (std::strchr("\"\\/bfnrt", escaped) == nullptr || escaped == '\0') {
        return Fail("bad escape");
      }
    }
    return Fail("unterminated string");
  }
  bool Number() {
    const size_t start = at_;
    if (Peek() == '-') ++at_;
    while (std::isdigit(static_cast<unsigned char>(Peek()))) ++at_;
    if (Peek() == '.') {
      ++at_;
      while (std::isdigit(static_cast<unsigned char>(Peek()))) ++at_;
    }
    return at_ > start && std::isdigit(static_cast<unsigned char>(text_[at_ - 1])) ? true : Fail("bad number");
  }
  // `open` ... `close` with items parsed by `item`, separated by commas.
  template <typename Item>
  bool Sequence(char close, Item item) {
    ++at_;
    Space();
    if (Peek() == close) {
      ++at_;
      return true;
    }
    for (;;) {
      if (!item()) return false;
      Space();
      if (Peek() == close) {
        ++at_;
        return true;
      }
      if (Peek() != ',') return Fail("expected a comma");
      ++at_;
      Space();
    }
  }
  bool Value() {
    switch (Peek()) {
      case '{':
        return Sequence('}', [this] {
          if (!String()) return false;
          Space();
          if (Peek() != ':') return Fail("expected a colon");
          ++at_;
          Space();
          return Value();
        });
      case '[':
        return Sequence(']', [this] { return Value(); });
      case '"':
        return String();
      case 't':
        return Literal("true");
      case 'f':
        return Literal("false");
      case 'n':
        return Literal("null");
      default:
        return Number();
    }
  }

  const std::string &text_;
  size_t at_ = 0;
  std::string error_;
};

}  // namespace

std::string JsonSyntaxError(const std::string &text) { return Checker(text).Run(); }
