#include "desktop_posix.h"

#include "application_platform.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace sorvela::forms {

namespace {

bool IsSet(const char *name) {
  const char *value = getenv(name);
  return value != nullptr && *value != '\0';
}

// The backend is installed beside this library.
std::string BackendPath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void *>(&Desktop), &info) == 0 || info.dli_fname == nullptr) return kDesktopBackendFile;
  std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + kDesktopBackendFile;
}

const DesktopBackend *Start(std::string *decision) {
  if (!IsSet("WAYLAND_DISPLAY") && !IsSet("DISPLAY")) {
    *decision = "headless: no display (neither WAYLAND_DISPLAY nor DISPLAY is set)";
    return nullptr;
  }
  const std::string path = BackendPath();
  // Kept loaded for the life of the process, also when it declines: GTK may have started.
  void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char *why = dlerror();
    *decision = std::string("headless: the desktop backend did not load: ") + (why ? why : path.c_str());
    return nullptr;
  }
  auto start = reinterpret_cast<DesktopBackendStart>(dlsym(library, kDesktopBackendStart));
  if (start == nullptr) {
    *decision = "headless: " + path + " has no entry " + kDesktopBackendStart;
    return nullptr;
  }
  char why[256] = "";
  static const DesktopHost host{&TellExitRequested, &EndApplicationNow};
  const DesktopBackend *backend = start(&host, why, sizeof why);
  if (backend == nullptr) {
    *decision = std::string("headless: GTK could not start: ") + why;
    return nullptr;
  }
  *decision = std::string("desktop: ") + backend->description;
  return backend;
}

}  // namespace

const DesktopBackend *Desktop() {
  // GTK belongs to one thread; the main thread is the one that runs the application's loop.
  if (gettid() != getpid()) return nullptr;
  static const DesktopBackend *const backend = [] {
    std::string decision;
    const DesktopBackend *started = Start(&decision);
    OutputDebugStringA(("Forms: " + decision).c_str());
    return started;
  }();
  return backend;
}

}  // namespace sorvela::forms
