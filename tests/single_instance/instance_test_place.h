// Where the single-instance tests' processes meet, apart from any real installation: on
// Linux a fresh private runtime directory handed to the children as XDG_RUNTIME_DIR, with a
// home directory in it as HOME; on
// Windows the fixture's own executable path already sets it apart.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace sorvela::forms {

class InstanceTestPlace {
 public:
  InstanceTestPlace();
  ~InstanceTestPlace();
  InstanceTestPlace(const InstanceTestPlace &) = delete;
  InstanceTestPlace &operator=(const InstanceTestPlace &) = delete;

  std::vector<std::pair<std::string, std::string>> Environment() const;
  const std::string &Directory() const { return directory_; }

 private:
  std::string directory_;
};

}  // namespace sorvela::forms
