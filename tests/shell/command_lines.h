// Command lines at the edges of what this platform can start a process with.
#ifndef SORVELA_TESTS_SHELL_COMMAND_LINES_H
#define SORVELA_TESTS_SHELL_COMMAND_LINES_H

#include <string>
#include <vector>

struct UnusualCommandLine {
  const char *name;
  std::vector<std::string> args;  // the first one holds "call="
};

std::vector<UnusualCommandLine> UnusualCommandLines();

#endif
