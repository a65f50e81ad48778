// Starting a child process on Windows: the text conversion and the command line its runtime
// splits back into the given arguments.
#pragma once

#include <string>
#include <vector>

namespace sorvela::testing {

std::wstring Wide(const std::string &text);
std::wstring CommandLine(const std::string &program, const std::vector<std::string> &args);

}  // namespace sorvela::testing
