// The names under which one executable's single instance meets its later starts on Windows: a
// mutex (one name per logon session) and a pipe (one name per machine). Anyone can create an
// object under a name they can work out, and the first creator owns it; so the names carry a
// random part that only this user's profile records, and no other user can take them first.
#pragma once

#include <string>

namespace sorvela::forms {

struct InstanceNames {
  std::wstring mutex;
  std::wstring pipe;
};

// The key of the executable at this path (paths compare without case here).
std::string InstanceKeyFor(const std::string &executablePath);

// What anyone can work out from the executable's path and the user.
InstanceNames GuessableInstanceNames(const std::string &key);

// The names every process of this user uses for key. When the profile's record cannot be read
// or made, the guessable names, with *note saying why.
InstanceNames InstanceNamesFor(const std::string &key, std::string *note);

}  // namespace sorvela::forms
