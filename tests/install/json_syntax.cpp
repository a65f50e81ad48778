/*
 * Reduces the shared test JSON parser's result to its error text.
 */
#include "json_syntax.h"

#include "tests/common/json_value.h"

std::string JsonSyntaxError(const std::string &text) {
  std::string error;
  return sorvela::testing::ParseJson(text, &error) ? std::string() : error;
}
