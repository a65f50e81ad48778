// The handle table: small integers mapping to reference-counted objects, each with the access
// mask it was opened with. A handle value carries a generation count, so that a closed handle
// keeps failing even after its slot is reused.
#include "objects.h"
#include "platform/injectable/injectable_calls.h"

#include <unistd.h>

#include <vector>

namespace sorvela::platform {

namespace {

constexpr uint32_t kIndexBits = 18;
constexpr uint32_t kMaxSlots = (1u << kIndexBits) - 1;
constexpr uint32_t kGenerationMask = 0x7FF;
constexpr uint32_t kNoSlot = UINT32_MAX;

struct Slot {
  Object *object = nullptr;
  DWORD access = 0;
  uint32_t generation = 0;
  uint32_t next_free = kNoSlot;
};

// Under the lock. Never destroyed: threads may still use handles while the process exits.
std::vector<Slot> &g_slots = *new std::vector<Slot>;
uint32_t g_free_head = kNoSlot;

HANDLE encode(uint32_t index, uint32_t generation) {
  uintptr_t v = ((uintptr_t(generation & kGenerationMask) << kIndexBits) | (index + 1)) << 2;
  return reinterpret_cast<HANDLE>(v);
}

Slot *decode(HANDLE h) {
  uintptr_t v = reinterpret_cast<uintptr_t>(h);
  if (v == 0 || (v & 3) != 0 || v > UINT32_MAX) return nullptr;
  v >>= 2;
  uint32_t index = uint32_t(v & kMaxSlots);
  uint32_t generation = uint32_t(v >> kIndexBits);
  if (index == 0 || index > g_slots.size()) return nullptr;
  Slot &s = g_slots[index - 1];
  if (!s.object || (s.generation & kGenerationMask) != generation) return nullptr;
  return &s;
}

struct Process : Object {
  Process() : Object(ObjectKind::Process) {}
  bool signalled_for(const ThreadRecord *) const override { return false; }  // we are running
};

Process &g_process = *new Process;  // one reference held for ever; never destroyed, like the table

const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(-1);
const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(-2);

bool is_current_process_locked(HANDLE h) {
  return h == kCurrentProcess || resolve_locked(h, ObjectKind::Process, false, 0) != nullptr;
}

}  // namespace

HANDLE insert_handle_locked(Object *o, DWORD access) {
  uint32_t index;
  if (injectable::Fails(injectable::Call::handle_slot)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (g_free_head != kNoSlot) {
    index = g_free_head;
    g_free_head = g_slots[index].next_free;
  } else if (g_slots.size() < kMaxSlots) {
    g_slots.emplace_back();
    index = uint32_t(g_slots.size() - 1);
  } else {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  Slot &s = g_slots[index];
  s.object = o;
  s.access = access;
  return encode(index, s.generation);
}

Object *resolve_locked(HANDLE h, ObjectKind kind, bool any_kind, DWORD rights, DWORD *granted) {
  Object *o;
  DWORD access;
  if (h == kCurrentThread) {
    o = current_thread_locked();
    access = THREAD_ALL_ACCESS;
  } else if (h == kCurrentProcess) {
    o = &g_process;
    access = PROCESS_ALL_ACCESS;
  } else if (Slot *s = decode(h)) {
    o = s->object;
    access = s->access;
  } else {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!any_kind && o->kind != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (rights != 0 && (access & rights) == 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (granted) *granted = access;
  return o;
}

bool close_handle_locked(HANDLE h) {
  Slot *s = decode(h);
  if (!s) return false;
  Object *o = s->object;
  s->object = nullptr;
  s->generation++;
  uint32_t index = uint32_t(s - g_slots.data());
  s->next_free = g_free_head;
  g_free_head = index;
  drop_ref_locked(o);
  return true;
}

HANDLE publish_locked(Object *o, DWORD access) {
  HANDLE h = insert_handle_locked(o, access);
  if (!h) drop_ref_locked(o);
  return h;
}

bool refuse_named(bool has_name) {
  if (has_name) SetLastError(ERROR_NOT_SUPPORTED);
  return has_name;
}

}  // namespace sorvela::platform

using namespace sorvela::platform;

BOOL WINAPI CloseHandle(HANDLE hObject) {
  if (is_pseudo_handle(hObject)) return TRUE;
  DispatcherGuard guard;
  if (close_handle_locked(hObject)) return TRUE;
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

// Decision: a duplicate never gets rights that the source handle lacks (DUPLICATE_SAME_ACCESS
// or a subset), so a handle handed out with few rights cannot be widened.
BOOL WINAPI DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle, HANDLE hTargetProcessHandle,
                            LPHANDLE lpTargetHandle, DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwOptions) {
  DispatcherGuard guard;
  if (!is_current_process_locked(hSourceProcessHandle) || !is_current_process_locked(hTargetProcessHandle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  DWORD granted = 0;
  Object *o = resolve_locked(hSourceHandle, ObjectKind::Event, true, 0, &granted);
  if (!o) return FALSE;
  BOOL ok = FALSE;
  DWORD access = (dwOptions & DUPLICATE_SAME_ACCESS) ? granted : dwDesiredAccess;
  if (!lpTargetHandle) {
    ok = (dwOptions & DUPLICATE_CLOSE_SOURCE) != 0;
    if (!ok) SetLastError(ERROR_INVALID_PARAMETER);
  } else if ((access & ~granted) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
  } else {
    add_ref_locked(o);
    HANDLE h = insert_handle_locked(o, access);
    if (h) {
      *lpTargetHandle = h;
      ok = TRUE;
    } else {
      drop_ref_locked(o);
    }
  }
  // As on Windows, the source is closed even when the duplication failed.
  if ((dwOptions & DUPLICATE_CLOSE_SOURCE) && !is_pseudo_handle(hSourceHandle)) close_handle_locked(hSourceHandle);
  return ok;
}

HANDLE WINAPI GetCurrentProcess(void) { return kCurrentProcess; }
HANDLE WINAPI GetCurrentThread(void) { return kCurrentThread; }
DWORD WINAPI GetCurrentProcessId(void) { return DWORD(getpid()); }
