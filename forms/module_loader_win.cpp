#include "module_library.h"

#include "utf8.h"

namespace sorvela::forms {
namespace {

std::string SystemMessage(DWORD error) {
  WCHAR *text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
      reinterpret_cast<WCHAR *>(&text), 0, nullptr);
  std::string message = length > 0 ? WideToUtf8(text, length) : std::string();
  LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  return message + (message.empty() ? "" : " ") + "(error " + std::to_string(error) + ")";
}

}  // namespace

OpenedLibrary OpenModuleLibrary(const std::string &path) {
  OpenedLibrary opened;
  const WideString widePath = Utf8ToWide(path);
  if (GetFileAttributesW(widePath.c_str()) == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      opened.error = ModuleError::FileNotFound;
      return opened;
    }
  }
  // The module's own folder is searched first for the libraries it needs.
  HMODULE library = LoadLibraryExW(widePath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (library == nullptr) {
    opened.error = ModuleError::NotLoadable;
    opened.reason = SystemMessage(GetLastError());
    return opened;
  }
  opened.descriptorEntry =
      reinterpret_cast<SOR_MODULE_DESCRIPTOR_FUNC>(reinterpret_cast<void *>(GetProcAddress(library, SOR_MODULE_DESCRIPTOR_ENTRY)));
  if (opened.descriptorEntry == nullptr) opened.error = ModuleError::NotAModule;
  return opened;
}

}  // namespace sorvela::forms
