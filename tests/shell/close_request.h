// Asks a running host to close, the way the user's desktop does: SIGTERM on Linux, WM_CLOSE to
// its windows on Windows.
#ifndef SORVELA_TESTS_SHELL_CLOSE_REQUEST_H
#define SORVELA_TESTS_SHELL_CLOSE_REQUEST_H

#include "tests/common/host_process.h"

void AskToClose(HostProcess &host);

#endif
