/* The plain-C public headers in one C plug-in, compiled with the strictest warnings a plug-in
 * author may use (-Wshadow, -Wpedantic, -Werror). */
#include <sorvela/cmdline.h>
#include <sorvela/core.h>
#include <sorvela/module.h>
#include <sorvela/platform.h>
#include <sorvela/posix/event_source.h>
#include <sorvela/posix/window_surface.h>

#if !SORVELA_VERSION_AT_LEAST(0, 1, 0) || SORVELA_VERSION_AT_LEAST(SORVELA_VERSION_MAJOR + 1, 0, 0)
#  error "SORVELA_VERSION_AT_LEAST does not compare versions"
#endif

static PLUGINLINK *pluginLink;

SOR_EXPORT int WINAPI Load(PLUGINLINK *link) {
  pluginLink = link;
  return pluginLink->ServiceExists(SORVELA_SVC_SYSTERM) ? 0 : 1;
}
