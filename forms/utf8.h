// UTF-8 conversions to and from the platform's 16-bit wide strings.
#pragma once

#include <sorvela/platform.h>

#include <string>
#include <string_view>

namespace sorvela::forms {

using WideString = std::basic_string<WCHAR>;

// Ill-formed input is replaced by U+FFFD, one per bad sequence.
WideString Utf8ToWide(std::string_view text);
std::string WideToUtf8(const WCHAR *text, size_t length);

}  // namespace sorvela::forms
