/*
 * Delivers the close request as a signal to the host process.
 */
#include "close_request.h"

#include <signal.h>

void AskToClose(HostProcess &host) { host.Signal(SIGTERM); }
