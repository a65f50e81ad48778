// One line on what each built-in service and event does, for the listing without a file.
#pragma once

#include <string>

// The line for the built-in `name`, or empty when the name is not a built-in.
std::string DescriptionOfBuiltIn(const std::string &name);
