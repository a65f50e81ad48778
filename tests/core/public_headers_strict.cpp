// Every public header in one C++ plug-in, compiled with the strictest warnings a plug-in author
// may use (-Wshadow, -Wpedantic, -Werror): the kit must not be the reason a build breaks.
// The module glue is instantiated, since its templates only warn when used.
#include <sorvela/cmdline.h>
#include <sorvela/core.h>
#include <sorvela/forms/application.h>
#include <sorvela/forms/form.h>
#include <sorvela/forms/message_box.h>
#include <sorvela/module.h>
#include <sorvela/platform.h>
#include <sorvela/posix/event_source.h>
#include <sorvela/posix/window_surface.h>

#include <cstdint>

#if !SORVELA_VERSION_AT_LEAST(0, 1, 0) || SORVELA_VERSION_AT_LEAST(SORVELA_VERSION_MAJOR + 1, 0, 0)
#  error "SORVELA_VERSION_AT_LEAST does not compare versions"
#endif

namespace {
PLUGINLINK *pluginLink;
}

namespace Example {
struct Panel {
  static sorvela::forms::Form *window;
  static int counter;
};
sorvela::forms::Form *Panel::window = nullptr;
int Panel::counter = 0;
}  // namespace Example

struct Loader {
  static void mInitializePluginLink(intptr_t link) { pluginLink = reinterpret_cast<PLUGINLINK *>(link); }
  static void mLoad() noexcept {}
  static int Count(intptr_t by, const char *) { return Example::Panel::counter += static_cast<int>(by); }
};

extern "C" SOR_EXPORT int WINAPI Load(PLUGINLINK *link) {
  pluginLink = link;
  return 0;
}

SOR_MODULE(sorvela::module::Class("Loader",
                                  {sorvela::module::Method<&Loader::mInitializePluginLink>("mInitializePluginLink"),
                                   sorvela::module::Method<&Loader::mLoad>("mLoad"),
                                   sorvela::module::Method<&Loader::Count>("Count")}),
           sorvela::module::Class("Example.Panel", {},
                                  {sorvela::module::Field<&Example::Panel::window>("window"),
                                   sorvela::module::Field<&Example::Panel::counter>("counter")}))
