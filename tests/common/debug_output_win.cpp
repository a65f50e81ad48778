#include "debug_output.h"

#include <mutex>

#include <sorvela/platform.h>

// OutputDebugStringA raises DBG_PRINTEXCEPTION_C with (length, text) before a debugger would
// see it; a first vectored handler takes the text and lets the call return.
namespace {

constexpr DWORD kDebugPrintException = 0x40010006;
std::mutex textLock;
std::string captured;
PVOID handler;

LONG CALLBACK TakeDebugPrint(EXCEPTION_POINTERS *info) {
  const EXCEPTION_RECORD *record = info->ExceptionRecord;
  if (record->ExceptionCode != kDebugPrintException || record->NumberParameters < 2) return EXCEPTION_CONTINUE_SEARCH;
  const size_t length = size_t(record->ExceptionInformation[0]);
  const char *text = reinterpret_cast<const char *>(record->ExceptionInformation[1]);
  std::lock_guard<std::mutex> hold(textLock);
  captured.append(text, length > 0 ? length - 1 : 0);  // the length counts the zero byte
  return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

DebugOutputCapture::DebugOutputCapture() { handler = AddVectoredExceptionHandler(1, TakeDebugPrint); }

DebugOutputCapture::~DebugOutputCapture() {
  RemoveVectoredExceptionHandler(handler);
  std::lock_guard<std::mutex> hold(textLock);
  captured.clear();
}

std::string DebugOutputCapture::Take() {
  std::lock_guard<std::mutex> hold(textLock);
  std::string text;
  text.swap(captured);
  return text;
}
