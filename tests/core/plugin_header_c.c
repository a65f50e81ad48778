/* Built as C: the plug-in header must stay plain C, with every slot where plug-ins expect it. */
#include <stddef.h>

#include <sorvela/core.h>

/* Each slot is one pointer wide, so CallService in slot 9 must start at 9 * sizeof(void *). Moving
   a field breaks the build here instead of sending plug-ins to the wrong function. */
#define SLOT(field, number) \
  _Static_assert(offsetof(PLUGINLINK, field) == (number) * sizeof(void *), #field " is slot " #number)

SLOT(CreateHookableEvent, 0);
SLOT(DestroyHookableEvent, 1);
SLOT(NotifyEventHooks, 2);
SLOT(HookEvent, 3);
SLOT(HookEventMessage, 4);
SLOT(UnhookEvent, 5);
SLOT(CreateServiceFunction, 6);
SLOT(CreateServiceFunction2, 7);
SLOT(DestroyServiceFunction, 8);
SLOT(CallService, 9);
SLOT(ServiceExists, 10);
SLOT(CallServiceSync, 11);
SLOT(CallFunctionAsync, 12);
SLOT(SetHookDefaultForHookableEvent, 13);
SLOT(CreateServiceFunctionParam, 14);
SLOT(CallHookSubscribers, 15);
SLOT(reserved16, 16);
SLOT(reserved17, 17);
SLOT(HookEventParam, 18);
SLOT(HookEventObj, 19);
SLOT(HookEventObjParam, 20);
SLOT(CreateServiceFunctionObj, 21);
/* Tied to the count, so changing one without the other fails. */
SLOT(CreateServiceFunctionObjParam, SORVELA_PLUGINLINK_SLOTS - 1);
_Static_assert(sizeof(PLUGINLINK) == SORVELA_PLUGINLINK_SLOTS * sizeof(void *), "the slots and nothing else");
/* Written as a subtraction because 2147483648 does not fit a 32-bit int. */
_Static_assert(SERVICE_NOT_FOUND == -2147483647 - 1, "0x80000000 as a signed 32-bit value");

/* Sizes as the C compiler sees them, for the C++ test to compare. */
size_t PluginLinkSizeInC(void) { return sizeof(PLUGINLINK); }
size_t ForkParamsSizeInC(void) { return sizeof(FORK_THREADEX_PARAMS); }
