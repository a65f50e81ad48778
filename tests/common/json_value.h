// A strict JSON reader for tests that look inside what the host or a tool writes: one value,
// UTF-8 text, no comments, no trailing commas.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sorvela::testing {

struct JsonValue {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  double number = 0;
  std::string text;                                        // kString
  std::vector<JsonValue> items;                            // kArray
  std::vector<std::pair<std::string, JsonValue>> members;  // kObject, in order

  // The member named `key` of an object, or null when there is none.
  const JsonValue *Find(const std::string &key) const;
  // The text of member `key` when it is a string, else "".
  std::string TextOf(const std::string &key) const;
};

// The value `text` holds, or nothing with *error saying where and what is wrong.
std::optional<JsonValue> ParseJson(const std::string &text, std::string *error);

}  // namespace sorvela::testing
