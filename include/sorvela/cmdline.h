/*
 * The command line that subscribers of "Sorvela/System/CmdLineArgsApply" receive.
 *
 * wParam is the address of a variable that points to a SOR_COMMANDLINE; lParam is 0. Both the
 * variable and the list live only while the notification runs: copy what you keep.
 *
 * The list is the same whether the command line started this process or was forwarded by a
 * later start: every argument after the program name, in order, none left out or cut short,
 * each a zero-terminated string.
 *   - Linux: the bytes exactly as the process received them. They are usually UTF-8, but not
 *     necessarily: an argument may hold any byte but NUL (a Latin-1 file name, say), so check
 *     before you treat one as UTF-8 text.
 *   - Windows: the process's UTF-16 command line, split by the usual rules of the C runtime
 *     (CommandLineToArgvW) and converted to UTF-8; an unpaired surrogate becomes U+FFFD.
 * There is no limit of its own on the number or size of the arguments: whatever the platform
 * let the process start with arrives (on Linux up to 6 MiB in all, on Windows 32767 UTF-16
 * units).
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
  size_t argc;             /* number of arguments, at least 1 */
  const char *const *argv; /* the arguments in order, without the program name (see above) */
} SOR_COMMANDLINE;

#ifdef __cplusplus
}
#endif

#endif
