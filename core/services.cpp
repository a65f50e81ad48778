#include "core/services.h"

#include <cstddef>
#include <cstring>

#include "core/main_thread.h"
#include "support/guarded_alloc.h"
#include "support/function_cast.h"

SortedList services;
CRITICAL_SECTION csServices;

namespace {

uint32_t RotateLeft(uint32_t value, unsigned bits) {
  bits %= 32;
  return bits ? (value << bits) | (value >> (32 - bits)) : value;
}

// Runs the handler in the form of its record (copied out of the record before the call).
int CallInForm(int type, TServiceProc proc, void *object, LPARAM param, WPARAM wParam, LPARAM lParam) {
  switch (type) {
  case 0:
    return proc.plain(wParam, lParam);
  case 1:
    return proc.withParam(wParam, lParam, param);
  case 2:
    return proc.withObject(object, INT_PTR(wParam), lParam);
  default:
    return proc.withObjectParam(object, wParam, lParam, param);
  }
}

// Destroys, in one walk under csServices, every service that `matches` names.
template <typename Match> void KillServicesWhere(Match matches) {
  EnterCriticalSection(&csServices);
  for (int i = services.count - 1; i >= 0; i--) {
    const TService *service = static_cast<TService *>(services.items[i]);
    if (matches(service))
      DestroyServiceFunction(reinterpret_cast<HSERVICE>(uintptr_t(service->hash)));
  }
  LeaveCriticalSection(&csServices);
}

} // namespace

uint32_t NameHashFunction(const char *name) {
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(name);
  uint32_t hash = bytes[0];
  for (unsigned i = 0; bytes[i]; i++)
    hash ^= RotateLeft(bytes[i], 5 * (i + 1));
  return hash;
}

int compareServices(const void *p1, const void *p2) {
  // Both point at a hash: a record's first field, or the bare key of a search.
  const uint32_t h1 = *static_cast<const uint32_t *>(p1);
  const uint32_t h2 = *static_cast<const uint32_t *>(p2);
  return (h1 > h2) - (h1 < h2);
}

// List_Find with compareServices, the comparison inlined: every call by name searches here, and
// the callback per step cost a third of a call.
TService *FindServiceByHash(uint32_t hash) {
  int low = 0;
  int high = services.count - 1;
  while (low <= high) {
    const int mid = low + (high - low) / 2;
    TService *service = static_cast<TService *>(services.items[mid]);
    if (service->hash == hash)
      return service;
    if (service->hash < hash)
      low = mid + 1;
    else
      high = mid - 1;
  }
  return nullptr;
}

TService *FindServiceByName(const char *name) { return FindServiceByHash(NameHashFunction(name)); }

HSERVICE CreateServiceInt(int type, const char *name, TServiceProc serviceProc, void *object, LPARAM lParam) {
  if (!name)
    return nullptr;
  const uint32_t hash = NameHashFunction(name);
  const size_t nameBytes = strlen(name) + 1;
  EnterCriticalSection(&csServices);
  int index;
  TService *service = nullptr;
  if (!List_GetIndex(&services, &hash, &index) && nameBytes <= UINT32_MAX - offsetof(TService, name))
    service = static_cast<TService *>(sor_alloc(uint32_t(offsetof(TService, name) + nameBytes)));
  if (service) {
    memcpy(service->name, name, nameBytes);
    service->hash = hash;
    service->ownerModule = nullptr;
    service->serviceProc = serviceProc;
    service->type = type;
    service->param = lParam;
    service->object = object;
    if (!List_Insert(&services, service, index)) {
      sor_free(service);
      service = nullptr;
    }
  }
  LeaveCriticalSection(&csServices);
  return service ? reinterpret_cast<HSERVICE>(uintptr_t(hash)) : nullptr;
}

HSERVICE CreateServiceFunction(const char *name, SOR_SERVICE serviceProc) {
  TServiceProc proc;
  proc.plain = serviceProc;
  return CreateServiceInt(0, name, proc, nullptr, 0);
}

HSERVICE CreateServiceFunctionParam(const char *name, SOR_SERVICEPARAM serviceProc, LPARAM lParam) {
  TServiceProc proc;
  proc.withParam = serviceProc;
  return CreateServiceInt(1, name, proc, nullptr, lParam);
}

HSERVICE CreateServiceFunctionObj(const char *name, SOR_SERVICEOBJ serviceProc, void *object) {
  TServiceProc proc;
  proc.withObject = serviceProc;
  return CreateServiceInt(2, name, proc, object, 0);
}

HSERVICE CreateServiceFunctionObjParam(const char *name, SOR_SERVICEOBJPARAM serviceProc, void *object,
                                       LPARAM lParam) {
  TServiceProc proc;
  proc.withObjectParam = serviceProc;
  return CreateServiceInt(3, name, proc, object, lParam);
}

int DestroyServiceFunction(HSERVICE hService) {
  // The handle is the hash; a value wider than 32 bits names no service.
  const uintptr_t value = reinterpret_cast<uintptr_t>(hService);
  if (value > UINT32_MAX)
    return 0;
  const uint32_t hash = uint32_t(value);
  EnterCriticalSection(&csServices);
  int index;
  if (List_GetIndex(&services, &hash, &index)) {
    sor_free(services.items[index]);
    List_Remove(&services, index);
  }
  LeaveCriticalSection(&csServices);
  return 0;
}

int ServiceExists(const char *name) {
  if (!name)
    return 0;
  EnterCriticalSection(&csServices);
  const bool found = FindServiceByName(name) != nullptr;
  LeaveCriticalSection(&csServices);
  return found ? 1 : 0;
}

int CallService(const char *name, WPARAM wParam, LPARAM lParam) {
  if (!name)
    return SERVICE_NOT_FOUND;
  const uint32_t hash = NameHashFunction(name);
  EnterCriticalSection(&csServices);
  const TService *service = FindServiceByHash(hash);
  if (!service) {
    LeaveCriticalSection(&csServices);
    return SERVICE_NOT_FOUND;
  }
  const int type = service->type;
  const TServiceProc proc = service->serviceProc;
  void *const object = service->object;
  const LPARAM param = service->param;
  LeaveCriticalSection(&csServices);
  return CallInForm(type, proc, object, param, wParam, lParam);
}

int CallServiceSync(const char *name, WPARAM wParam, LPARAM lParam) {
  if (!name)
    return SERVICE_NOT_FOUND;
  if (IsMainThread())
    return CallService(name, wParam, lParam);
  TServiceToMainThreadItem item{nullptr, wParam, lParam, SERVICE_NOT_FOUND, name};
  // No event, or no main thread to run the request: answered at once, nothing left queued.
  if (!RunOnMainThread(CallServiceToMainAPCFunc, reinterpret_cast<ULONG_PTR>(&item), &item.doneEvent))
    return SERVICE_NOT_FOUND;
  return item.result;
}

void WINAPI CallServiceToMainAPCFunc(ULONG_PTR dwParam) {
  TServiceToMainThreadItem *item = reinterpret_cast<TServiceToMainThreadItem *>(dwParam);
  // A stopping core answers the waiting caller without calling anything.
  item->result = MainThreadServesRequests() ? CallService(item->name, item->wParam, item->lParam) : SERVICE_NOT_FOUND;
  SetEvent(item->doneEvent);
}

int CallFunctionAsync(SOR_ASYNCFUNC func, void *arg) {
  // The function has the form of an APC routine: one pointer-sized argument.
  return QueueToMainThread(function_cast<PAPCFUNC>(func), reinterpret_cast<ULONG_PTR>(arg)) ? 1 : 0;
}

void KillModuleServices(HMODULE hInst) {
  KillServicesWhere([hInst](const TService *service) { return service->ownerModule == hInst; });
}

void KillObjectServices(void *pObject) {
  KillServicesWhere([pObject](const TService *service) { return service->object == pObject; });
}
