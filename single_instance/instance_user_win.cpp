/*
 * Takes the user SID from a process's access token and compares it with the current process's own,
 * which is read once and kept. A SID that cannot be read comes back as an empty vector, and that
 * never counts as a match.
 */
#include "instance_user_win.h"

#include <sddl.h>

namespace sorvela::forms {
namespace {

// The user the given process runs as; empty when it cannot be told.
std::vector<BYTE> ProcessUser(HANDLE process) {
  std::vector<BYTE> user;
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return user;
  DWORD size = 0;
  // This call has no buffer and is expected to fail; it is made for the length it leaves in size.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    const PSID sid = reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid;
    const BYTE *bytes = static_cast<const BYTE *>(sid);
    user.assign(bytes, bytes + GetLengthSid(sid));
  }
  CloseHandle(token);
  return user;
}

}  // namespace

const std::vector<BYTE> &MyUser() {
  static const std::vector<BYTE> user = ProcessUser(GetCurrentProcess());
  return user;
}

bool ProcessIsMine(ULONG processId) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
  if (process == nullptr) return false;
  const std::vector<BYTE> user = ProcessUser(process);
  CloseHandle(process);
  // Two failed lookups would compare equal, so an empty user is ruled out first.
  return !user.empty() && user == MyUser();
}

std::wstring MyUserText() {
  if (MyUser().empty()) return L"unknown";
  WCHAR *text = nullptr;
  if (!ConvertSidToStringSidW(const_cast<BYTE *>(MyUser().data()), &text)) return L"unknown";
  std::wstring result = text;
  LocalFree(text);
  return result;
}

}  // namespace sorvela::forms
