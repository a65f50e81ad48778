// Who the current user is on Windows, and whether another process runs as the same user: what
// the single-instance names and the checks of both pipe ends rest on.
#pragma once

#include <sorvela/platform.h>

#include <string>
#include <vector>

namespace sorvela::forms {

// The current user's SID; empty when it cannot be told.
const std::vector<BYTE> &MyUser();
// The current user's SID as text ("S-1-5-..."), "unknown" when it cannot be told.
std::wstring MyUserText();
bool ProcessIsMine(ULONG processId);

}  // namespace sorvela::forms
