#include "closed_outputs.h"

#include <signal.h>

namespace {

void IgnoreBrokenPipe(int) {}

}  // namespace

void SurviveClosedOutputs() {
  // A handler rather than SIG_IGN: an ignored signal stays ignored in the programs a plug-in
  // starts, a handled one is reset to the default there.
  struct sigaction previous {};
  if (sigaction(SIGPIPE, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = &IgnoreBrokenPipe;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
}
