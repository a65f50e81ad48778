/*
 * Creates nothing and hands children no extra variables, so Directory() stays an empty string.
 */
#include "instance_test_place.h"

namespace sorvela::forms {

InstanceTestPlace::InstanceTestPlace() = default;
InstanceTestPlace::~InstanceTestPlace() = default;

std::vector<std::pair<std::string, std::string>> InstanceTestPlace::Environment() const { return {}; }

}  // namespace sorvela::forms
