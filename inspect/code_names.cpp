#include "code_names.h"

#include <dlfcn.h>

CodeName NameOfCode(const void *address) {
  CodeName name;
  Dl_info info{};
  if (address == nullptr || dladdr(address, &info) == 0) return name;
  if (info.dli_fname != nullptr) name.file = info.dli_fname;
  // The nearest symbol below an address inside a static function is another function's.
  if (info.dli_sname != nullptr && info.dli_saddr == address) name.symbol = info.dli_sname;
  return name;
}
