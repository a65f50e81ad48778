#include "core/services.h"

#include <cstddef>
#include <cstring>

#include "core/contained_call.h"
#include "core/core_section.h"
#include "core/lookup_table.h"
#include "core/main_thread.h"
#include "core/main_thread_end.h"
#include "core/plugin_call.h"
#include "support/debug_line.h"
#include "support/guarded_alloc.h"

SortedList services;
ServicesLock csServices;

namespace {

// A service as a call sees it: the handler and its bound values, copied out in one read.
struct ServiceCallee {
  TServiceProc proc;
  ServiceForm type;
  LPARAM param;
  void *object;
};

// The lookup side, keyed by the hash (with a bit above it, so that no key is 0).
LookupTable<4> callees;

uint64_t CalleeKey(uint32_t hash) { return uint64_t(1) << 32 | hash; }

ServiceCallee CalleeOf(const LookupTable<4>::Words &words) {
  ServiceCallee callee;
  memcpy(&callee.proc, &words[0], sizeof callee.proc);
  callee.type = ServiceForm(words[1]);
  callee.param = LPARAM(words[2]);
  callee.object = reinterpret_cast<void *>(words[3]);
  return callee;
}

bool FindServiceCallee(uint32_t hash, ServiceCallee *callee) {
  LookupTable<4>::Words words;
  if (!callees.Find(CalleeKey(hash), &words)) return false;
  *callee = CalleeOf(words);
  return true;
}

void AddServiceCallee(uint32_t hash, const ServiceCallee &callee) {
  LookupTable<4>::Words words{0, uintptr_t(int(callee.type)), uintptr_t(callee.param),
                              reinterpret_cast<uintptr_t>(callee.object)};
  memcpy(&words[0], &callee.proc, sizeof callee.proc);
  callees.Add(CalleeKey(hash), words);
}

// Every form's handler is one code address, so a handler also fits the lookup table's one word.
static_assert(sizeof(TServiceProc) == sizeof(uintptr_t), "a handler is one code address, one word");

// Runs the handler in the form of its record (copied out of the record before the call).
int CallInForm(ServiceForm type, TServiceProc proc, void *object, LPARAM param, WPARAM wParam, LPARAM lParam) {
  switch (type) {
    case ServiceForm::Plain:
      return proc.plain(wParam, lParam);
    case ServiceForm::WithParam:
      return proc.withParam(wParam, lParam, param);
    case ServiceForm::WithObject:
      return proc.withObject(object, INT_PTR(wParam), lParam);
    case ServiceForm::WithObjectParam:
      break;
  }
  return proc.withObjectParam(object, wParam, lParam, param);
}

// Takes the record at `index` out of the list and the lookup side and chains it to
// `*unlinked`; under csServices. The caller releases the chain once it has left the lock.
void UnlinkService(int index, TService **unlinked) REQUIRES(csServices) {
  TService *service = static_cast<TService *>(services.items[index]);
  List_Remove(&services, index);
  callees.Remove(CalleeKey(service->hash));
  service->nextUnlinked = *unlinked;
  *unlinked = service;
}

void ReleaseUnlinked(TService *unlinked) {
  while (unlinked) {
    TService *next = unlinked->nextUnlinked;
    sor_free(unlinked);
    unlinked = next;
  }
}

// Destroys, in one walk under csServices, every service that `matches` names; the walk runs
// downwards, so the positions still to be visited stay valid.
template <typename Match>
void KillServicesWhere(Match matches) {
  CoreSection section;
  TService *unlinked = nullptr;
  csServices.Enter();
  for (int i = services.count - 1; i >= 0; i--)
    if (matches(static_cast<const TService *>(services.items[i]))) UnlinkService(i, &unlinked);
  csServices.Leave();
  ReleaseUnlinked(unlinked);
}

}  // namespace

int compareServices(const void *p1, const void *p2) {
  // Both point at a hash: a record's first field, or the bare key of a search.
  const uint32_t h1 = *static_cast<const uint32_t *>(p1);
  const uint32_t h2 = *static_cast<const uint32_t *>(p2);
  return (h1 > h2) - (h1 < h2);
}

HSERVICE CreateServiceOfForm(ServiceForm type, const char *name, TServiceProc serviceProc, void *object,
                             LPARAM lParam) {
  if (!name) return nullptr;
  uintptr_t code;  // every form's handler is one code address
  memcpy(&code, &serviceProc, sizeof code);
  // A call would jump to address 0 on whichever thread made it.
  if (!code) {
    SayOnDebugChannel("service \"%.120s\" has a null handler: it is not created\n", name);
    return nullptr;
  }
  // Changes, the record's allocation and release included, are not cut short by a forced end:
  // a half-made change would stall every reader of the lookup table.
  CoreSection section;
  const uint32_t hash = NameHashFunction(name);
  const size_t nameBytes = strlen(name) + 1;
  // Filled before the lock is taken, so that the lock is held for the search and the insertion.
  if (nameBytes > UINT32_MAX - offsetof(TService, name)) return nullptr;
  TService *service = static_cast<TService *>(sor_alloc(uint32_t(offsetof(TService, name) + nameBytes)));
  if (!service) return nullptr;
  memcpy(service->name, name, nameBytes);
  service->hash = hash;
  service->serviceProc = serviceProc;
  service->type = type;
  service->param = lParam;
  service->object = object;
  service->nextUnlinked = nullptr;
  csServices.Enter();
  int index;
  const bool created =
      !List_GetIndex(&services, &hash, &index) && callees.Reserve() && List_Insert(&services, service, index);
  if (created) AddServiceCallee(hash, ServiceCallee{serviceProc, type, lParam, object});
  csServices.Leave();
  if (!created) {
    SAY_DETAIL(DebugCategory::kServices, "\"%.120s\" was not created: the name is taken or memory ran out\n", name);
    sor_free(service);
    return nullptr;
  }
  SAY_DETAIL(DebugCategory::kServices, "created \"%.120s\"\n", name);
  return reinterpret_cast<HSERVICE>(uintptr_t(hash));
}

HSERVICE CreateServiceFunction(const char *name, SOR_SERVICE serviceProc) {
  return CreateServiceOfForm(ServiceForm::Plain, name, InForm<TServiceProc>(serviceProc), nullptr, 0);
}

HSERVICE CreateServiceFunctionParam(const char *name, SOR_SERVICEPARAM serviceProc, LPARAM lParam) {
  return CreateServiceOfForm(ServiceForm::WithParam, name, InForm<TServiceProc>(serviceProc), nullptr, lParam);
}

HSERVICE CreateServiceFunctionObj(const char *name, SOR_SERVICEOBJ serviceProc, void *object) {
  return CreateServiceOfForm(ServiceForm::WithObject, name, InForm<TServiceProc>(serviceProc), object, 0);
}

HSERVICE CreateServiceFunctionObjParam(const char *name, SOR_SERVICEOBJPARAM serviceProc, void *object, LPARAM lParam) {
  return CreateServiceOfForm(ServiceForm::WithObjectParam, name, InForm<TServiceProc>(serviceProc), object, lParam);
}

int DestroyServiceFunction(HSERVICE hService) {
  // The handle is the hash; a value wider than 32 bits names no service.
  const uintptr_t value = reinterpret_cast<uintptr_t>(hService);
  if (value > UINT32_MAX) return 0;
  const uint32_t hash = uint32_t(value);
  CoreSection section;
  TService *unlinked = nullptr;
  csServices.Enter();
  int index;
  if (List_GetIndex(&services, &hash, &index)) UnlinkService(index, &unlinked);
  csServices.Leave();
  ReleaseUnlinked(unlinked);
  return 0;
}

int ServiceExists(const char *name) {
  if (!name) return 0;
  ServiceCallee callee;
  return FindServiceCallee(NameHashFunction(name), &callee) ? 1 : 0;
}

namespace {

// Out of line and cold, so a call that finds its service pays nothing for the line.
[[gnu::noinline, gnu::cold]] int NoServiceNamed(const char *name) {
  SAY_DETAIL(DebugCategory::kServices, "call to \"%.120s\": no service has the name, so it answers SERVICE_NOT_FOUND\n",
             name);
  return SERVICE_NOT_FOUND;
}

// A copy of the handler and its bound values: the call completes from it even when the service
// is destroyed meanwhile.
template <TraceChoice kChoice>
[[gnu::always_inline]] inline int CallCallee(PluginCallKind kind, const char *name, const ServiceCallee &callee,
                                             WPARAM wParam, LPARAM lParam) {
  const void *code;  // every form's handler is one code address
  memcpy(&code, &callee.proc, sizeof code);
  PluginCallScopeOf<kChoice> call(kind, name, code);
  return NotingMainThreadEnd(
      [&] { return CallInForm(callee.type, callee.proc, callee.object, callee.param, wParam, lParam); });
}

// A lookup that met a change of the registry under way: out of line, so that the common call
// keeps no state for the retries.
template <TraceChoice kChoice>
[[gnu::noinline]] int CallAfterChange(PluginCallKind kind, const char *name, uint32_t hash, WPARAM wParam,
                                      LPARAM lParam) {
  ServiceCallee callee;
  if (!FindServiceCallee(hash, &callee)) return NoServiceNamed(name);
  return CallCallee<kChoice>(kind, name, callee, wParam, lParam);
}

// Inlined into both entries: a call by name pays for no extra jump.
template <TraceChoice kChoice>
[[gnu::always_inline]] inline int CallNamed(PluginCallKind kind, const char *name, WPARAM wParam, LPARAM lParam) {
  const uint32_t hash = NameHashFunction(name);
  LookupTable<4>::Words words;
  switch (callees.FindOnce(CalleeKey(hash), &words)) {
    case LookupTable<4>::Read::kFound:
      return CallCallee<kChoice>(kind, name, CalleeOf(words), wParam, lParam);
    case LookupTable<4>::Read::kAbsent:
      return NoServiceNamed(name);
    case LookupTable<4>::Read::kTorn:
      break;
  }
  return CallAfterChange<kChoice>(kind, name, hash, wParam, lParam);
}

// Traced calls go their own way from the start, so that the common one keeps the handler and
// its values in registers.
[[gnu::noinline]] int CallTraced(PluginCallKind kind, const char *name, WPARAM wParam, LPARAM lParam) {
  return CallNamed<TraceChoice::kOn>(kind, name, wParam, lParam);
}

[[gnu::always_inline]] inline int CallRecordedAs(PluginCallKind kind, const char *name, WPARAM wParam, LPARAM lParam) {
  if (!name) return SERVICE_NOT_FOUND;
  if (TraceOn()) return CallTraced(kind, name, wParam, lParam);
  return CallNamed<TraceChoice::kOff>(kind, name, wParam, lParam);
}

}  // namespace

int CallServiceAs(PluginCallKind kind, const char *name, WPARAM wParam, LPARAM lParam) {
  return CallRecordedAs(kind, name, wParam, lParam);
}

int CallService(const char *name, WPARAM wParam, LPARAM lParam) {
  return CallRecordedAs(PluginCallKind::Service, name, wParam, lParam);
}

int CallServiceSync(const char *name, WPARAM wParam, LPARAM lParam) {
  if (!name) return SERVICE_NOT_FOUND;
  if (IsMainThread()) return CallService(name, wParam, lParam);
  SAY_DETAIL(DebugCategory::kMainThread, "thread %lu hands service \"%.120s\" to the main thread\n",
             static_cast<unsigned long>(GetCurrentThreadId()), name);
  TServiceToMainThreadItem item{{}, wParam, lParam, SERVICE_NOT_FOUND, name};
  // No event, or no main thread to run the request: answered at once, nothing left queued.
  if (!RunOnMainThread(CallServiceToMainAPCFunc, reinterpret_cast<ULONG_PTR>(&item), &item.reply))
    return SERVICE_NOT_FOUND;
  return item.result;
}

void WINAPI CallServiceToMainAPCFunc(ULONG_PTR dwParam) {
  TServiceToMainThreadItem *item = reinterpret_cast<TServiceToMainThreadItem *>(dwParam);
  AnswerOnLeaving answer(&item->reply);
  // A stopping core answers the waiting caller without calling anything.
  item->result =
      MainThreadServesRequests()
          ? ContainedCall(
                "service", [item] { return item->name; }, SERVICE_NOT_FOUND, "the caller gets SERVICE_NOT_FOUND",
                [item] { return CallService(item->name, item->wParam, item->lParam); })
          : SERVICE_NOT_FOUND;
}

int CallFunctionAsync(SOR_ASYNCFUNC func, void *arg) {
  // Queued, it would jump to address 0 on the main thread.
  if (!func) {
    SayOnDebugChannel("CallFunctionAsync with a null function: nothing is queued\n");
    return 0;
  }
  return QueueCallToMainThread(func, arg) ? 1 : 0;
}

// A service belongs to the module whose image holds its handler's code: no creator can name
// its module, but the handler shows it. A null or unknown module owns no service.
void KillModuleServices(HMODULE hInst) {
  MODULEINFO image;
  if (!hInst || !GetModuleInformation(GetCurrentProcess(), hInst, &image, sizeof image)) return;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(image.lpBaseOfDll);
  const uintptr_t end = begin + image.SizeOfImage;
  KillServicesWhere([begin, end](const TService *service) {
    uintptr_t code;  // every form's handler is one code address
    memcpy(&code, &service->serviceProc, sizeof code);
    return code >= begin && code < end;
  });
}

void KillObjectServices(void *pObject) {
  KillServicesWhere([pObject](const TService *service) { return service->object == pObject; });
}

void ReleaseAllServices() {
  csServices.Enter();
  for (int i = 0; i < services.count; ++i) sor_free(services.items[i]);
  List_Destroy(&services);
  callees.Release();
  csServices.Leave();
  csServices.Delete();
}
