// The registry of named services. A service is identified by the 32-bit hash of its name,
// which is both its sort key and the handle its creator receives; names are never compared.
// `csServices` guards the list and every record; no handler ever runs under it.
#ifndef SORVELA_CORE_SERVICES_H
#define SORVELA_CORE_SERVICES_H

#include <cstdint>

#include <sorvela/core.h>

#include "support/sorted_list.h"

// The handler, read in the form that the record's `type` names.
union TServiceProc {
  SOR_SERVICE plain;                   // type 0: (wParam, lParam)
  SOR_SERVICEPARAM withParam;          // type 1: (wParam, lParam, param)
  SOR_SERVICEOBJ withObject;           // type 2: (object, wParam, lParam)
  SOR_SERVICEOBJPARAM withObjectParam; // type 3: (object, wParam, lParam, param)
};

// One service, allocated as one block with the copy of its name at the end.
struct TService {
  uint32_t hash; // first field: compareServices reads it there
  HMODULE ownerModule;
  TServiceProc serviceProc;
  int type;
  LPARAM param;
  void *object;
  char name[1];
};

// One CallServiceSync request; lives in the caller's frame for the duration of the call.
struct TServiceToMainThreadItem {
  HANDLE doneEvent;
  WPARAM wParam;
  LPARAM lParam;
  int result;
  const char *name;
};

extern SortedList services; // compareServices, increment 100 (set by the core start)
extern CRITICAL_SECTION csServices;

uint32_t NameHashFunction(const char *name);
int compareServices(const void *p1, const void *p2);
// Both need csServices held by the caller.
TService *FindServiceByHash(uint32_t hash);
TService *FindServiceByName(const char *name);

HSERVICE CreateServiceInt(int type, const char *name, TServiceProc serviceProc, void *object, LPARAM lParam);
HSERVICE CreateServiceFunction(const char *name, SOR_SERVICE serviceProc);
HSERVICE CreateServiceFunctionParam(const char *name, SOR_SERVICEPARAM serviceProc, LPARAM lParam);
HSERVICE CreateServiceFunctionObj(const char *name, SOR_SERVICEOBJ serviceProc, void *object);
HSERVICE CreateServiceFunctionObjParam(const char *name, SOR_SERVICEOBJPARAM serviceProc, void *object,
                                       LPARAM lParam);
int DestroyServiceFunction(HSERVICE hService);
int ServiceExists(const char *name);
int CallService(const char *name, WPARAM wParam, LPARAM lParam);
int CallServiceSync(const char *name, WPARAM wParam, LPARAM lParam);
void WINAPI CallServiceToMainAPCFunc(ULONG_PTR dwParam);
int CallFunctionAsync(SOR_ASYNCFUNC func, void *arg);
void KillModuleServices(HMODULE hInst);
void KillObjectServices(void *pObject);

#endif
