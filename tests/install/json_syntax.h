// Whether a text is one well-formed JSON value, for checking what tools write for scripts.
#ifndef SORVELA_TESTS_INSTALL_JSON_SYNTAX_H
#define SORVELA_TESTS_INSTALL_JSON_SYNTAX_H

#include <string>

// Empty when `text` is exactly one JSON value (white space around it allowed), else where and
// what is wrong.
std::string JsonSyntaxError(const std::string &text);

#endif
