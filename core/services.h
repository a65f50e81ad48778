// The registry of named services. A service is identified by the 32-bit hash of its name,
// which is both its sort key and the handle its creator receives; names are never compared.
// `csServices` serialises the changes (creation, destruction, the kill walks) of the list and
// its records; no handler ever runs under it. Calls and existence checks take no lock: they
// read the lookup table (lookup_table.h), which every change updates before csServices is
// left, so ServiceExists and CallService always see the same state.
#ifndef SORVELA_CORE_SERVICES_H
#define SORVELA_CORE_SERVICES_H

#include <cstdint>

#include <sorvela/core.h>

#include "core/core_lock.h"
#include "core/handler_forms.h"
#include "core/main_thread.h"
#include "core/name_hash.h"
#include "core/plugin_call.h"
#include "support/sorted_list.h"

// The handler, read in the form that the record's `type` names.
union TServiceProc {
  SOR_SERVICE plain;                    // ServiceForm::Plain
  SOR_SERVICEPARAM withParam;           // ServiceForm::WithParam
  SOR_SERVICEOBJ withObject;            // ServiceForm::WithObject
  SOR_SERVICEOBJPARAM withObjectParam;  // ServiceForm::WithObjectParam
};

// One service, allocated as one block with the copy of its name at the end.
struct TService {
  uint32_t hash;  // first field: compareServices reads it there
  TServiceProc serviceProc;
  ServiceForm type;
  LPARAM param;
  void *object;
  TService *nextUnlinked;  // internal: records taken out under csServices, released after it
  char name[1];
};

// One CallServiceSync request; lives in the caller's frame for the duration of the call.
struct TServiceToMainThreadItem {
  MainThreadReply reply;
  WPARAM wParam;
  LPARAM lParam;
  int result;
  const char *name;
};

extern SortedList services GUARDED_BY(csServices);  // compareServices, increment 100 (set by the core start)

int compareServices(const void *p1, const void *p2);

HSERVICE CreateServiceOfForm(ServiceForm type, const char *name, TServiceProc serviceProc, void *object, LPARAM lParam);
HSERVICE CreateServiceFunction(const char *name, SOR_SERVICE serviceProc);
HSERVICE CreateServiceFunctionParam(const char *name, SOR_SERVICEPARAM serviceProc, LPARAM lParam);
HSERVICE CreateServiceFunctionObj(const char *name, SOR_SERVICEOBJ serviceProc, void *object);
HSERVICE CreateServiceFunctionObjParam(const char *name, SOR_SERVICEOBJPARAM serviceProc, void *object, LPARAM lParam);
int DestroyServiceFunction(HSERVICE hService);
int ServiceExists(const char *name);
int CallService(const char *name, WPARAM wParam, LPARAM lParam) EXCLUDES(csServices, csHooks);
// CallService, recorded as a call of `kind` (a wait-table service is a service called so).
int CallServiceAs(PluginCallKind kind, const char *name, WPARAM wParam, LPARAM lParam) EXCLUDES(csServices, csHooks);
int CallServiceSync(const char *name, WPARAM wParam, LPARAM lParam);
void WINAPI CallServiceToMainAPCFunc(ULONG_PTR dwParam);
int CallFunctionAsync(SOR_ASYNCFUNC func, void *arg);
// Destroys the services whose handlers are code of `hInst`.
void KillModuleServices(HMODULE hInst);
void KillObjectServices(void *pObject);
// Core stop: releases every service and the lookup side; no other thread may be in the core.
void ReleaseAllServices();

#endif
