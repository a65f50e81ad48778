#include "thread_name.h"

#include <sorvela/platform.h>

#include <string>

void NameCurrentThread(const char *name) {
  // SetThreadDescription is missing from older systems, so it is looked up, not linked.
  using SetDescription = HRESULT(WINAPI *)(HANDLE, PCWSTR);
  auto setDescription = reinterpret_cast<SetDescription>(
      reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (setDescription == nullptr) return;
  std::wstring wide(name, name + std::char_traits<char>::length(name));  // thread names are ASCII
  setDescription(GetCurrentThread(), wide.c_str());
}
