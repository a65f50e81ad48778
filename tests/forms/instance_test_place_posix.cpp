/*
 * Makes a fresh temporary folder, passed to child processes as XDG_RUNTIME_DIR and removed with
 * its contents on destruction.
 */
#include "instance_test_place.h"

#include <stdlib.h>

#include <filesystem>

namespace sorvela::forms {

InstanceTestPlace::InstanceTestPlace() {
  std::string pattern = (std::filesystem::temp_directory_path() / "sorvela-instance-XXXXXX").string();
  // mkdtemp writes the final name into pattern itself.
  if (mkdtemp(pattern.data()) != nullptr) directory_ = pattern;
}

InstanceTestPlace::~InstanceTestPlace() {
  std::error_code ignored;
  if (!directory_.empty()) std::filesystem::remove_all(directory_, ignored);
}

std::vector<std::pair<std::string, std::string>> InstanceTestPlace::Environment() const {
  return {{"XDG_RUNTIME_DIR", directory_}};
}

}  // namespace sorvela::forms
