#include "instance_names_win.h"

#include "instance_key.h"
#include "instance_user_win.h"
#include "forms/system_error_win.h"
#include "forms/utf8.h"

#include <bcrypt.h>
#include <shlobj.h>

#include <cwctype>
#include <mutex>

namespace sorvela::forms {
namespace {

constexpr size_t kSecretBytes = 16;

std::string LastErrorText(const std::wstring &what) {
  const DWORD error = GetLastError();
  return WideToUtf8(what.data(), what.size()) + ": " + SystemErrorText(error);
}

// %LOCALAPPDATA%\Sorvela\instance-names: the profile's machine-local part, which only this user
// (and the machine's administrators) can read.
bool RecordPath(std::wstring *path, std::string *note) {
  PWSTR folder = nullptr;
  const HRESULT found = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &folder);
  if (found != S_OK) {
    CoTaskMemFree(folder);
    *note = "the user's local application data folder cannot be found: " + SystemErrorText(DWORD(found));
    return false;
  }
  std::wstring directory = std::wstring(folder) + L"\\Sorvela";
  CoTaskMemFree(folder);
  if (!CreateDirectoryW(directory.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    *note = LastErrorText(directory);
    return false;
  }
  *path = directory + L"\\instance-names";
  return true;
}

bool IsSecret(const std::string &text) {
  if (text.size() != 2 * kSecretBytes) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The recorded secret; empty when there is none or it is not one (a damaged file).
std::string ReadSecret(const std::wstring &path, bool *exists) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  *exists = file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_NOT_FOUND;
  if (file == INVALID_HANDLE_VALUE) return {};
  char buffer[4 * kSecretBytes] = {};
  DWORD got = 0;
  const bool read = ReadFile(file, buffer, sizeof buffer, &got, nullptr) != 0;
  CloseHandle(file);
  const std::string text(buffer, read ? got : 0);
  return IsSecret(text) ? text : std::string();
}

bool NewSecret(std::string *secret, std::string *note) {
  unsigned char bytes[kSecretBytes];
  const NTSTATUS status = BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status != 0) {
    *note = "no random numbers: status " + std::to_string(status);
    return false;
  }
  static const char kHex[] = "0123456789abcdef";
  secret->clear();
  for (unsigned char byte : bytes) {
    secret->push_back(kHex[byte >> 4]);
    secret->push_back(kHex[byte & 15]);
  }
  return true;
}

// Puts a whole new record in place at once, so a reader never sees half of one. Without
// replace, a record that another process put there first stays.
bool WriteSecret(const std::wstring &path, const std::string &secret, bool replace, std::string *note) {
  const std::wstring draft = path + L"." + std::to_wstring(GetCurrentProcessId()) + L".new";
  HANDLE file = CreateFileW(draft.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *note = LastErrorText(draft);
    return false;
  }
  DWORD written = 0;
  const bool complete =
      WriteFile(file, secret.data(), DWORD(secret.size()), &written, nullptr) && written == secret.size();
  CloseHandle(file);
  const bool moved = complete && MoveFileExW(draft.c_str(), path.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (!moved) {
    const DWORD error = GetLastError();
    DeleteFileW(draft.c_str());
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return true;  // another process was first
    SetLastError(error);
    *note = LastErrorText(path);
    return false;
  }
  return true;
}

// This user's secret, the same for every process of the user on this machine; empty, with the
// reason, when it cannot be had.
std::string UserSecret(std::string *note) {
  std::wstring path;
  if (!RecordPath(&path, note)) return {};
  for (int attempt = 0; attempt < 3; ++attempt) {
    bool exists = false;
    std::string secret = ReadSecret(path, &exists);
    if (!secret.empty()) return secret;
    // A damaged record is replaced; whoever reads it next takes the new one.
    if (!NewSecret(&secret, note) || !WriteSecret(path, secret, exists, note)) return {};
  }
  *note = WideToUtf8(path.data(), path.size()) + " cannot be read back";
  return {};
}

}  // namespace

std::string InstanceKeyFor(const std::string &executablePath) {
  WideString path = Utf8ToWide(executablePath);
  for (WCHAR &c : path) c = static_cast<WCHAR>(std::towlower(c));
  return KeyForExecutable(WideToUtf8(path.data(), path.size()));
}

InstanceNames GuessableInstanceNames(const std::string &key) {
  // Both names carry the user, so two users of one machine never meet.
  const std::wstring base = L"Sorvela-" + Utf8ToWide(key) + L"-" + MyUserText();
  return {L"Local\\" + base, L"\\\\.\\pipe\\" + base};
}

InstanceNames InstanceNamesFor(const std::string &key, std::string *note) {
  static std::once_flag once;
  static std::string secret, why;
  std::call_once(once, [] { secret = UserSecret(&why); });
  InstanceNames names = GuessableInstanceNames(key);
  if (secret.empty()) {
    *note = why;
    return names;
  }
  const std::wstring suffix = L"-" + Utf8ToWide(secret);
  names.mutex += suffix;
  names.pipe += suffix;
  return names;
}

}  // namespace sorvela::forms
