// The name of the code at an address, for listings: the exported symbol there and the file it
// is in, as far as the dynamic loader knows them.
#pragma once

#include <string>

struct CodeName {
  std::string symbol;  // empty when the address has no exported name (a static function)
  std::string file;    // empty when no loaded file holds the address
};

CodeName NameOfCode(const void *address);
