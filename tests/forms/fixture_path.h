// Fixture files are built beside the test programs; this finds them there, on every platform.
#pragma once

#include <sorvela/forms/application.h>

#include <filesystem>
#include <string>

namespace sorvela::forms {

inline std::string FixturePath(const std::string &file) {
  return (std::filesystem::path(Application::ExecutablePath()).parent_path() / file).string();
}

}  // namespace sorvela::forms
