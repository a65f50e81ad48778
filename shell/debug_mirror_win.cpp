// A windowed program has no console of its own: the lines go to the standard error it
// inherited (a pipe or file of the starter, or what Wine passes on), and else to the console of
// the process that started it. With neither, the debug channel alone carries them.
#include "debug_mirror.h"

#include <sorvela/platform.h>

#include <cstring>

namespace {

constexpr DWORD kDebugPrintException = 0x40010006;  // raised by OutputDebugStringA
HANDLE mirror = nullptr;

HANDLE StartersOutput() {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error != nullptr && error != INVALID_HANDLE_VALUE && GetFileType(error) != FILE_TYPE_UNKNOWN) return error;
  // Started from a console window: the lines go there, and its Ctrl-C ends the host in order.
  // Attached already (Wine hands its windowed programs the starter's console), it says so.
  if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED) return nullptr;
  HANDLE console =
      CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  return console == INVALID_HANDLE_VALUE ? nullptr : console;
}

// One line per message, written in one call where it fits, so lines of threads do not mix.
void WriteLine(const char *text, size_t length) {
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
  char line[2048];
  DWORD written = 0;
  if (length < sizeof line) {
    std::memcpy(line, text, length);
    line[length] = '\n';
    WriteFile(mirror, line, static_cast<DWORD>(length + 1), &written, nullptr);
    return;
  }
  WriteFile(mirror, text, static_cast<DWORD>(length), &written, nullptr);
  WriteFile(mirror, "\n", 1, &written, nullptr);
}

// The text arrives here before the system hands it to a debug-output viewer; a debugger sees
// it earlier still, and then it does not come here.
LONG CALLBACK CopyDebugLine(EXCEPTION_POINTERS *info) {
  const EXCEPTION_RECORD *record = info->ExceptionRecord;
  if (record->ExceptionCode == kDebugPrintException && record->NumberParameters >= 2) {
    const auto *text = reinterpret_cast<const char *>(record->ExceptionInformation[1]);
    const auto bound = static_cast<size_t>(record->ExceptionInformation[0]);  // counts the zero
    if (text != nullptr) WriteLine(text, strnlen(text, bound));
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void MirrorDebugOutput() {
  mirror = StartersOutput();
  if (mirror != nullptr) AddVectoredExceptionHandler(1, &CopyDebugLine);
}
