#include "module_library.h"

#include "system_error_win.h"
#include "utf8.h"

namespace sorvela::forms {
namespace {

// The system's own description; its "%1" stands for the file.
std::string SystemMessage(DWORD error, const std::string &path) {
  std::string message = SystemErrorText(error);
  // Searched on after each insertion, so a path that holds "%1" itself is not expanded again.
  for (size_t at = 0; (at = message.find("%1", at)) != std::string::npos; at += path.size())
    message.replace(at, 2, path);
  return message;
}

}  // namespace

OpenedLibrary OpenLibrary(const std::string &path) {
  OpenedLibrary opened;
  const WideString widePath = Utf8ToWide(path);
  if (GetFileAttributesW(widePath.c_str()) == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      opened.error = ModuleError::FileNotFound;
      return opened;
    }
  }
  // The library's own folder is searched first for the libraries it needs.
  opened.handle = LoadLibraryExW(widePath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (opened.handle == nullptr) {
    opened.error = ModuleError::NotLoadable;
    opened.reason = SystemMessage(GetLastError(), path);
  }
  return opened;
}

void *LibraryExport(void *handle, const char *name) {
  return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

}  // namespace sorvela::forms
