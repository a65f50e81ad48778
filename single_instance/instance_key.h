// The single-instance key of an executable: its file name (for people reading a directory
// listing) and a hash of its whole real path (so two installations never share one).
#pragma once

#include <string>

namespace sorvela::forms {

std::string KeyForExecutable(const std::string &realPath);

}  // namespace sorvela::forms
