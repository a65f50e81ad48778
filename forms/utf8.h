// UTF-8 checks and conversions to and from the platform's 16-bit wide strings.
#pragma once

#include <sorvela/platform.h>

#include <string>
#include <string_view>

namespace sorvela::forms {

using WideString = std::basic_string<WCHAR>;

// True for well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text);

// Ill-formed input is replaced by U+FFFD, one per bad sequence.
WideString Utf8ToWide(std::string_view text);
std::string WideToUtf8(const WCHAR *text, size_t length);

}  // namespace sorvela::forms
