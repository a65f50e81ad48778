// Where one user's single-instance files (sockets and locks) live on Linux: a directory that
// only this user can enter, which no other user can plant, replace or switch off.
#pragma once

#include <string>

namespace sorvela::forms {

// $XDG_RUNTIME_DIR/sorvela when the runtime directory is this user's own; otherwise, or when
// that directory is not fit (another user's, open to others, not a real directory), a private
// folder under /tmp with a random name, recorded in ~/.sorvela so that every process of the
// user on this machine finds the same one. False, with the reason, only when neither can be
// had. notes collects what was passed over, and why.
bool FindInstancePlace(std::string *directory, std::string *notes);

// "<what>: <the system's text for errno>", the form of every reason the POSIX half gives.
std::string ErrnoText(const std::string &what);

}  // namespace sorvela::forms
