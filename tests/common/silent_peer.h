// A client of a local socket that connects and then says nothing, as a stuck peer would.
#pragma once

#include <string>

namespace sorvela::testing {

// The connected socket, or -1 when nobody listens at path.
int ConnectSilently(const std::string &path);

}  // namespace sorvela::testing
