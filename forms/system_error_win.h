// A Windows error code as the user is told it: the system's own description, then the code.
#pragma once

#include <sorvela/platform.h>

#include <string>

namespace sorvela::forms {

// "<the system's description> (error <code>)"; just "(error <code>)" when the system has no
// text for it. A "%1" in the description is left for the caller to fill in.
std::string SystemErrorText(DWORD error);

}  // namespace sorvela::forms
