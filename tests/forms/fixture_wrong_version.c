/* A module written in C for a layout version this host does not know. */
#include <sorvela/module.h>

static int Load(const intptr_t *args, char *error, size_t errorSize) {
  (void)args, (void)error, (void)errorSize;
  return 0;
}

static const SOR_MODULE_METHOD methods[] = {{"mLoad", 0, Load}};
static const SOR_MODULE_CLASS classes[] = {{"Loader", methods, 1, 0, 0}};
static const SOR_MODULE_DESCRIPTOR descriptor = {SOR_MODULE_LAYOUT_VERSION + 1, classes, 1};

SOR_MODULE_EXPORT const SOR_MODULE_DESCRIPTOR *SorvelaModuleDescriptor(void) { return &descriptor; }
