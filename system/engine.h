// Start and stop of the plug-in core as one unit, and the one function table handed to every
// plug-in and module.
//
// Order of a run: StartCore on the thread that will run the message loop
// (it becomes the main thread), before any plug-in is loaded; ... the message loop ...;
// SignalShutdownAndWait; StopCore last, once no other thread is inside the core.
#ifndef SORVELA_SYSTEM_ENGINE_H
#define SORVELA_SYSTEM_ENGINE_H

#include <sorvela/core.h>

extern PLUGINLINK functionTable;

// True when the core started; false when it failed, the core having been stopped again.
bool StartCore();
// Stops the registries, then closes the thread registry's lock and events.
void StopCore();

// The system module, then the function table; false when the system module failed.
bool LoadBuiltIns();
// Fills functionTable.
void FillFunctionTable();

#endif
