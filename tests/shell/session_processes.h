// Starting and ending the servers and tools a test's own desktop runs.
#ifndef SORVELA_TESTS_SHELL_SESSION_PROCESSES_H
#define SORVELA_TESTS_SHELL_SESSION_PROCESSES_H

#include <sys/types.h>

#include <string>
#include <vector>

// Starts argv[0] from the PATH with standard input and error on /dev/null, standard output on
// `outputFd` (or /dev/null when -1) and `extraFd`, when given, as descriptor 3. -1 on failure.
pid_t Spawn(const std::vector<std::string> &argv, int outputFd, int extraFd = -1);
// Ends it: SIGTERM, then SIGKILL when it is still there after two seconds; reaps it.
void End(pid_t pid);

#endif
