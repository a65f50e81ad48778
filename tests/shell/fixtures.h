// The fixture folders the build lays out for these tests: each holds a copy of the host
// executable and a plugins/ folder with a chosen set of plug-ins.
#ifndef SORVELA_TESTS_SHELL_FIXTURES_H
#define SORVELA_TESTS_SHELL_FIXTURES_H

#include <chrono>
#include <string>

// The host executable of fixture folder `name`.
inline std::string HostIn(const std::string &name) {
  return std::string(SORVELA_SHELL_FIXTURES_DIR) + "/" + name + "/" + SORVELA_HOST_FILE_NAME;
}

// A working directory that is not a fixture folder, to show the host finds its plug-ins.
inline std::string ElsewhereDirectory() { return SORVELA_SHELL_ELSEWHERE_DIR; }

// Generous bounds that only catch a hang.
constexpr std::chrono::seconds kStartBound{30};
constexpr std::chrono::seconds kExitBound{30};

#endif
