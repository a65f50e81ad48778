/*
 * Makes a fresh directory for each test, points the child processes at it through their
 * environment, and deletes it afterwards.
 */
#include "instance_test_place.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace sorvela::forms {

InstanceTestPlace::InstanceTestPlace() {
  std::string pattern = (std::filesystem::temp_directory_path() / "sorvela-instance-XXXXXX").string();
  if (mkdtemp(pattern.data()) != nullptr) directory_ = pattern;
  std::filesystem::create_directory(directory_ + "/home");
}

InstanceTestPlace::~InstanceTestPlace() {
  // Given an error code, the iterator yields nothing when .sorvela is absent, where it would
  // otherwise throw out of a destructor.
  std::error_code ignored;
  // Folders under /tmp that the home directory's records name go with it.
  for (const auto &record : std::filesystem::directory_iterator(directory_ + "/home/.sorvela", ignored)) {
    std::ifstream in(record.path());
    std::string folder;
    if (std::getline(in, folder, '\0') && folder.starts_with("/tmp/sorvela-"))
      std::filesystem::remove_all(folder, ignored);
  }
  // Comes last, since the records read above lie inside this directory.
  if (!directory_.empty()) std::filesystem::remove_all(directory_, ignored);
}

std::vector<std::pair<std::string, std::string>> InstanceTestPlace::Environment() const {
  return {{"XDG_RUNTIME_DIR", directory_}, {"HOME", directory_ + "/home"}};
}

}  // namespace sorvela::forms
