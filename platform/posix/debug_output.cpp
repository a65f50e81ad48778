// Debugger output: standard error, one line per message, written in one call so that lines
// of different threads do not interleave.
#include "objects.h"

#include <sys/uio.h>

#include <cstring>

void WINAPI OutputDebugStringA(LPCSTR lpOutputString) {
  if (!lpOutputString) return;
  size_t n = std::strlen(lpOutputString);
  if (n > 0 && lpOutputString[n - 1] == '\n') --n;
  char newline = '\n';
  iovec parts[2] = {{const_cast<char *>(lpOutputString), n}, {&newline, 1}};
  ssize_t ignored = writev(2, parts, 2);
  (void)ignored;
}
