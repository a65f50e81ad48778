// What every sample feature module shares: the function table it was handed, and the one
// registration line of its class "Loader".
#ifndef SORVELA_SAMPLE_MODULE_H
#define SORVELA_SAMPLE_MODULE_H

#include "samples/trace/sample_trace.h"

#include <sorvela/core.h>
#include <sorvela/module.h>

// Registers the class "Loader" whose mInitializePluginLink keeps the table in `link` and
// whose mLoad runs `load`; both report themselves under `source`.
#define SAMPLE_FEATURE_MODULE(source, link, load)                                                    \
  struct Loader {                                                                                    \
    static void mInitializePluginLink(intptr_t table) {                                              \
      link = reinterpret_cast<PLUGINLINK *>(table);                                                  \
      SampleTrace(source, "mInitializePluginLink");                                                  \
    }                                                                                                \
    static void mLoad() {                                                                            \
      SampleTrace(source, "mLoad");                                                                  \
      load();                                                                                        \
    }                                                                                                \
  };                                                                                                 \
  SOR_MODULE(::sorvela::module::Class(                                                               \
      "Loader", {::sorvela::module::Method<&Loader::mInitializePluginLink>("mInitializePluginLink"), \
                 ::sorvela::module::Method<&Loader::mLoad>("mLoad")}))

#endif
