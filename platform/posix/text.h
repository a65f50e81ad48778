// UTF-16 text of the Win32 names to the UTF-8 of the POSIX calls.
#pragma once

#include <sorvela/platform.h>

#include <string>

namespace sorvela::platform {

// Unpaired surrogates become U+FFFD.
std::string utf8_from_utf16(LPCWSTR text);

}  // namespace sorvela::platform
