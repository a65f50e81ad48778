/*
 * The command line that subscribers of "Sorvela/System/CmdLineArgsApply" receive.
 *
 * wParam is the address of a variable that points to a SOR_COMMANDLINE; lParam is 0. Both the
 * variable and the list live only while the notification runs: copy what you keep.
 *
 *   static int OnCmdLine(WPARAM wParam, LPARAM lParam) {
 *     const SOR_COMMANDLINE *cmd = *(const SOR_COMMANDLINE *const *)wParam;
 *     for (size_t i = 0; i < cmd->argc; ++i) use(cmd->argv[i]);
 *     return 0;
 *   }
 *
 * Plain C.
 */
#ifndef SORVELA_CMDLINE_H
#define SORVELA_CMDLINE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SOR_COMMANDLINE {
  size_t argc;              /* number of arguments, at least 1 */
  const char *const *argv;  /* the arguments in order, UTF-8, without the program name */
} SOR_COMMANDLINE;

#ifdef __cplusplus
}
#endif

#endif
