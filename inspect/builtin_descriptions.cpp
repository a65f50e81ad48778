/*
 * Supplies one-line explanations of the host's built-in events and services, looked up by name in
 * a fixed table that is keyed by the constants from the core header.
 */
#include "builtin_descriptions.h"

#include <sorvela/core.h>

#include <map>

// Matches the whole name, case included. An unknown name gives an empty string, and the caller
// gets its own copy of the text.
std::string DescriptionOfBuiltIn(const std::string &name) {
  // Built once, on the first call, and only read afterwards, so concurrent calls need no lock. If
  // two constants had equal text, the first entry would win.
  static const std::map<std::string, std::string> descriptions = {
      {SORVELA_EV_MODULESLOADED, "raised on the main thread once every plug-in has loaded and the window is shown"},
      {SORVELA_EV_MODULESLOADED2, "raised after every subscriber of ModulesLoaded has run: the last start-up stage"},
      {SORVELA_EV_CMDLINEARGSAPPLY,
       "a command line for the plug-ins (wParam: address of a SOR_COMMANDLINE pointer), on the main thread"},
      {SORVELA_EV_OKTOEXIT, "asked by OkToExit: a subscriber answering non-zero objects to the exit"},
      {SORVELA_SVC_FORK, "starts a registered worker thread (wParam: SOR_THREADFUNC, lParam: its argument)"},
      {SORVELA_SVC_FORKEX,
       "starts a registered worker thread (wParam: owner object or 0, lParam: FORK_THREADEX_PARAMS *)"},
      {SORVELA_SVC_PUSH, "registers the calling thread, so that the shutdown waits for it"},
      {SORVELA_SVC_POP, "deregisters the calling thread before it ends"},
      {SORVELA_SVC_SYSTERM, "answers 1 once shutdown has begun, else 0"},
      {SORVELA_SVC_OKTOEXIT, "asks the OkToExitEvent subscribers: 1 when none objects, else 0"},
      {SORVELA_SVC_WAITONHANDLE,
       "calls a service on the main thread whenever a handle is signalled (wParam: handle, lParam: service name)"},
      {SORVELA_SVC_REMOVEWAIT, "takes a handle out of the wait table (wParam: handle); 1 when it was not there"},
      {SORVELA_SVC_GETVERSION, "answers the running host's version, SORVELA_MAKE_VERSION(major, minor, patch)"},
  };
  // A const map has no operator[], and find adds no entry for an unknown name.
  const auto found = descriptions.find(name);
  return found != descriptions.end() ? found->second : std::string();
}
