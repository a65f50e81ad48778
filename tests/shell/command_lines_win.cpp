/*
 * Lists the Windows command lines that stress the character set, total length and argument count.
 */
#include "command_lines.h"

std::vector<UnusualCommandLine> UnusualCommandLines() {
  return {
      {"text beyond ASCII",
       {"call=wide",
        "\xC3\xBC"
        "ber \xE2\x98\x8E",
        "\xF0\x9F\x93\x9E"}},
      // Close to the 32767 characters a command line may have.
      {"near the longest command line", {"call=long", std::string(30000, 'a')}},
      {"more than 4096 arguments",
       [] {
         std::vector<std::string> many = {"call=many"};
         // One-letter arguments keep all 5000 near 10000 characters with their separators, far
         // below 32767.
         many.insert(many.end(), 5000, "a");
         return many;
       }()},
  };
}
