#include "module_library.h"

#include "utf8.h"

namespace sorvela::forms {
namespace {

// The system's own description; its "%1" stands for the file.
std::string SystemMessage(DWORD error, const std::string &path) {
  WCHAR *text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
      reinterpret_cast<WCHAR *>(&text), 0, nullptr);
  std::string message = length > 0 ? WideToUtf8(text, length) : std::string();
  LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  for (size_t at; (at = message.find("%1")) != std::string::npos;) message.replace(at, 2, path);
  return message + (message.empty() ? "" : " ") + "(error " + std::to_string(error) + ")";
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
