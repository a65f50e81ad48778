#include "command_lines.h"

std::vector<UnusualCommandLine> UnusualCommandLines() {
  std::vector<std::string> many = {"call=many"};
  for (int i = 0; i < 20000; ++i) many.push_back("arg" + std::to_string(i));
  return {
      // Arguments are bytes here: Latin-1, broken UTF-8, a byte that is never UTF-8.
      {"bytes that are not UTF-8",
       {"call=caf\xE9", "\xFF\xFE", "\xC3\x28",
        "\xC3\xBC"
        "ber \xE2\x98\x8E"}},
      // One argument may hold 128 KiB, a command line far more.
      {"more than 128 KiB",
       {"call=long", std::string(100 * 1024, 'a'), std::string(100 * 1024, 'b'), std::string(100 * 1024, 'c')}},
      {"more than 4096 arguments", many},
  };
}
