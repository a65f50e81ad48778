// Window classes and windows: creation and destruction with their messages, the default
// window procedure, window texts, user data and visibility.
#include "user_internal.h"

#include <new>

namespace sorvela::platform {

// A node of g_classes that owns its name. `windows` counts the slots that point here through
// `cls`, and UnregisterClassW refuses to delete the class while it is above zero.
struct WindowClass {
  WindowClass *next = nullptr;
  ATOM atom = 0;
  char16_t *name = nullptr;
  WNDPROC proc = nullptr;
  int windows = 0;
  ~WindowClass() { delete[] name; }
};

namespace {

// Entries below this count in g_window_chunks are filled. It never goes down, because chunks are
// not freed.
unsigned g_chunk_count = 0;             // under the lock
NodeQueue<Window> g_free_slots;         // under the lock; first in first out, so reuse comes late
// Linked through dead_next. A queue stays listed only while it has windows left to retire.
MessageQueue *g_dead_queues = nullptr;  // under the lock
WindowClass *g_classes = nullptr;       // under the lock
// Atoms are not reused. After 0xFFFF the 16-bit counter wraps to 0, which RegisterClassW takes as
// used up, so a process gets at most 16384 classes.
ATOM g_next_atom = 0xC000;              // under the lock; the range Windows gives classes

// Inverse of window_slot. Index 5 at generation 2 gives 0x00020006; the added 1 keeps the low half
// from being 0, which window_slot rejects.
HWND handle_of(const Window *w) {
  return reinterpret_cast<HWND>((uintptr_t(w->generation.load(std::memory_order_relaxed)) << 16) | (w->index + 1u));
}

// A free slot, growing the table outside the lock when none is left.
Window *claim_slot_locked(DispatcherGuard &guard) {
  while (g_free_slots.empty()) {
    if (g_chunk_count == kWindowChunks) return nullptr;
    // Other threads may take slots, add chunks or change windows while the lock is open, so
    // nothing read before this point can be relied on after it. Every return happens with the lock
    // held again.
    guard.unlock();
    Window *chunk = new (std::nothrow) Window[kWindowChunkSize];
    guard.lock();
    if (!chunk) return nullptr;
    // Others may have filled the table in the meantime. The surplus chunk was never published, so
    // it can be deleted, and the loop looks again for a free slot.
    if (g_chunk_count == kWindowChunks) {
      guard.unlock();
      delete[] chunk;
      guard.lock();
      continue;
    }
    // The third chunk, for example, has base 512 and holds indices 512 to 767.
    const unsigned base = g_chunk_count * kWindowChunkSize;
    for (unsigned i = 0; i < kWindowChunkSize; ++i) {
      chunk[i].index = uint16_t(base + i);
      g_free_slots.push_back(&chunk[i]);
    }
    // The release store pairs with the acquire load in window_slot, so a reader without the lock
    // sees the chunk's slots fully built.
    g_window_chunks[g_chunk_count++].store(chunk, std::memory_order_release);
  }
  return g_free_slots.pop_front();
}

// What is left of a retired window to dispose of once the lock is released.
struct Retired {
  char16_t *text = nullptr;
  ThreadRecord *owner = nullptr;
};

// Frees the slot for reuse; the text and the owner's reference go after the lock.
Retired retire_slot_locked(Window *w) {
  // Taken before the fields are cleared below; from here on the caller must pass this to
  // finish_retired, or the text and the thread reference leak.
  Retired r{w->text, w->owner};
  --w->cls->windows;
  w->text = nullptr;
  w->text_length = 0;
  w->owner = nullptr;
  w->cls = nullptr;
  w->visible = false;
  w->destroying = false;
  w->proc.store(nullptr, std::memory_order_relaxed);
  w->user_data.store(0, std::memory_order_relaxed);
  w->queue.store(nullptr, std::memory_order_relaxed);
  // Outdates the handles given out so far: 0x00020006 expects generation 2 and stops matching once
  // the slot holds 3.
  w->generation.store(uint16_t(w->generation.load(std::memory_order_relaxed) + 1), std::memory_order_release);
  g_free_slots.push_back(w);
  return r;
}

// Call without the lock. A default Retired is harmless here, as both members are null.
void finish_retired(const Retired &r) {
  delete[] r.text;
  if (r.owner) release(r.owner);
}

// Walks the links rather than the nodes, so the head needs no special case. Does nothing if the
// window is not in the list.
void unlink_from_queue_locked(MessageQueue *q, Window *w) {
  for (Window **link = &q->windows; *link; link = &(*link)->queue_next) {
    if (*link == w) {
      *link = w->queue_next;
      return;
    }
  }
}

void drop_posted_to_window_locked(MessageQueue *q, HWND h, Trash &trash) {
  PostedMessage *prev = nullptr;
  for (PostedMessage *p = q->posted.head; p;) {
    // Read before trash.add, which overwrites p->next.
    PostedMessage *next = p->next;
    if (p->msg.hwnd == h) {
      q->posted.unlink(prev, p);
      trash.add(p);
    } else {
      // Advances only past kept nodes, so `prev` is still the true predecessor after several
      // removals in a row.
      prev = p;
    }
    p = next;
  }
}

// Windows of ended threads are dead at once; their slots are freed here, by a later creator.
void reap_dead_windows() {
  for (;;) {
    // One window per pass: the lock is released between windows, and the freeing happens outside
    // it.
    Retired r;
    {
      DispatcherGuard guard;
      MessageQueue *q = g_dead_queues;
      if (!q) return;
      // Used without a null check, which relies on every listed queue having at least one window.
      Window *w = q->windows;
      q->windows = w->queue_next;
      // The last window's reference may be the one that keeps the queue alive.
      if (!q->windows) g_dead_queues = q->dead_next;
      r = retire_slot_locked(w);
    }
    finish_retired(r);
  }
}

// After WM_NCDESTROY: everything that still names the window goes with it.
void retire_window(Window *w, HWND h) {
  // Declared before the guard, so the collected nodes are freed after the lock is released.
  Trash trash;
  Retired r;
  {
    DispatcherGuard guard;
    // Must be read before retire_slot_locked clears it. The caller is the owner thread and the
    // window is still live, so it is not null.
    MessageQueue *q = w->queue.load(std::memory_order_relaxed);
    settle_sends_to_window_locked(q, h, trash);
    drop_posted_to_window_locked(q, h, trash);
    kill_window_timers_locked(q, h, trash);
    unlink_from_queue_locked(q, w);
    r = retire_slot_locked(w);
  }
  finish_retired(r);
}

// Counts 16-bit units without the terminator, so a surrogate pair counts as two.
size_t text_length(const char16_t *s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

char16_t ascii_lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c - u'A' + u'a') : c; }

// Class names compare without regard to ASCII case, as on Windows.
bool same_class_name(const char16_t *a, const char16_t *b) {
  for (; *a && *b; ++a, ++b)
    if (ascii_lower(*a) != ascii_lower(*b)) return false;
  // At least one string has ended here; they match only if both have, so "Edit" and "EditBox"
  // differ.
  return *a == *b;
}

// A pointer value below 0x10000 is an atom, not a string. Null passes this test too, so callers
// reject null names themselves.
bool is_atom(LPCWSTR name) { return (reinterpret_cast<uintptr_t>(name) >> 16) == 0; }

// Classes are process-wide and found by name or atom alone; the module instance is not part
// of the key.
WindowClass *find_class_locked(LPCWSTR name, WindowClass **prev_out = nullptr) {
  // Stays null when the match is the head of the list. On a miss, *prev_out is left untouched.
  WindowClass *prev = nullptr;
  for (WindowClass *c = g_classes; c; prev = c, c = c->next) {
    const bool hit =
        is_atom(name) ? c->atom == ATOM(reinterpret_cast<uintptr_t>(name)) : same_class_name(c->name, name);
    if (hit) {
      if (prev_out) *prev_out = prev;
      return c;
    }
  }
  return nullptr;
}

// Replaces the window's text with a copy of `s`; null stores an empty text. The copy is made
// before the lock is taken, which leaves just a pointer swap under it.
BOOL store_text(HWND h, LPCWSTR s) {
  const size_t n = s ? text_length(s) : 0;
  auto *fresh = new (std::nothrow) char16_t[n + 1];
  if (!fresh) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  for (size_t i = 0; i < n; ++i) fresh[i] = s[i];
  fresh[n] = 0;
  // Ends up as whichever buffer has to go: the old text after a swap, or the new copy if the
  // window is gone.
  char16_t *unused = fresh;
  bool stored = false;
  {
    DispatcherGuard guard;
    if (Window *w = window_locked(h)) {
      unused = w->text;
      w->text = fresh;
      w->text_length = n;
      stored = true;
    }
  }
  delete[] unused;
  if (!stored) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return stored ? TRUE : FALSE;
}

// The capacity includes the terminator: "Hello" into 4 characters gives "Hel" and returns 3. For a
// dead handle the buffer becomes an empty string.
LRESULT copy_text(HWND h, LPWSTR buffer, size_t capacity) {
  if (!buffer || capacity == 0) return 0;
  DispatcherGuard guard;
  Window *w = window_locked(h);
  const size_t n = w ? (w->text_length < capacity - 1 ? w->text_length : capacity - 1) : 0;
  // Copied under the lock, because store_text on another thread could otherwise free the text in
  // the middle of the loop.
  for (size_t i = 0; i < n; ++i) buffer[i] = w->text[i];
  buffer[n] = 0;
  return LRESULT(n);
}

LRESULT stored_text_length(HWND h) {
  DispatcherGuard guard;
  Window *w = window_locked(h);
  return w ? LRESULT(w->text_length) : 0;
}

}  // namespace

std::atomic<Window *> g_window_chunks[kWindowChunks];

// A matching generation is not enough: a free slot has a null queue, and the windows of an ended
// thread stay in their slots with a dead queue until they are reaped.
Window *window_locked(HWND h) {
  uint16_t generation;
  Window *w = window_slot(h, &generation);
  if (!w || w->generation.load(std::memory_order_relaxed) != generation) return nullptr;
  MessageQueue *q = w->queue.load(std::memory_order_relaxed);
  return q && !q->dead ? w : nullptr;
}

bool is_live_window(HWND h) {
  // The calling thread's own windows are settled without taking the lock.
  if (own_window(h)) return true;
  DispatcherGuard guard;
  return window_locked(h) != nullptr;
}

// The queue must have at least one window and must not be listed already, since reap_dead_windows
// takes the first window unchecked and dead_next holds a single link.
void queue_has_dead_windows_locked(MessageQueue *q) {
  q->dead_next = g_dead_queues;
  g_dead_queues = q;
}

}  // namespace sorvela::platform

using namespace sorvela::platform;

SOR_PLATFORM_API ATOM WINAPI RegisterClassW(const WNDCLASSW *lpWndClass) {
  if (!lpWndClass || !lpWndClass->lpszClassName || is_atom(lpWndClass->lpszClassName) || !lpWndClass->lpfnWndProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto *cls = new (std::nothrow) WindowClass;
  const size_t n = text_length(lpWndClass->lpszClassName);
  // With no class object there is no name either, so the one test below covers both failed
  // allocations.
  char16_t *name = cls ? new (std::nothrow) char16_t[n + 1] : nullptr;
  if (!name) {
    delete cls;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  // Runs to n inclusive to copy the terminator.
  for (size_t i = 0; i <= n; ++i) name[i] = lpWndClass->lpszClassName[i];
  cls->name = name;
  cls->proc = lpWndClass->lpfnWndProc;
  ATOM atom = 0;
  {
    DispatcherGuard guard;
    if (!find_class_locked(name) && g_next_atom != 0) {
      cls->atom = atom = g_next_atom++;
      cls->next = g_classes;
      g_classes = cls;
      // The list owns the class now. A pointer still set after the block means it was not
      // registered and has to be deleted here.
      cls = nullptr;
    }
  }
  if (cls) {
    delete cls;
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
  }
  return atom;
}

SOR_PLATFORM_API BOOL WINAPI UnregisterClassW(LPCWSTR lpClassName, HINSTANCE) {
  if (!lpClassName) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  WindowClass *gone = nullptr;
  DWORD error = ERROR_CLASS_DOES_NOT_EXIST;
  {
    DispatcherGuard guard;
    WindowClass *prev = nullptr;
    if (WindowClass *c = find_class_locked(lpClassName, &prev)) {
      // Windows of ended threads still count until a later CreateWindowExW reaps them, so they can
      // hold a class in use.
      if (c->windows > 0) {
        error = ERROR_CLASS_HAS_WINDOWS;
      } else {
        (prev ? prev->next : g_classes) = c->next;
        gone = c;
      }
    }
  }
  if (!gone) {
    SetLastError(error);
    return FALSE;
  }
  delete gone;
  return TRUE;
}

SOR_PLATFORM_API HWND WINAPI CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle,
                                             int X, int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu,
                                             HINSTANCE hInstance, LPVOID lpParam) {
  MessageQueue *q = own_queue();
  if (!q || !lpClassName) {
    if (q) SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  // Takes the lock itself, so it runs before the guard below; the slots it frees can then serve
  // this window.
  reap_dead_windows();
  // Given back by the failure path below, or by finish_retired when the window goes.
  retain(q->owner);  // the window's reference to its thread
  Window *w = nullptr;
  DWORD error = 0;
  {
    DispatcherGuard guard;
    // Comes before the class and parent look-ups because it may open the lock, which could make
    // their results stale.
    w = claim_slot_locked(guard);
    WindowClass *cls = find_class_locked(lpClassName);
    // HWND_MESSAGE is a marker and has no slot to look up. The parent is checked and shown to the
    // window procedure, but not stored.
    const bool parent_ok = !hWndParent || hWndParent == HWND_MESSAGE || window_locked(hWndParent);
    if (!w) {
      error = ERROR_NOT_ENOUGH_MEMORY;
    } else if (!cls || !parent_ok) {
      // No handle was made for this slot yet, so it goes back without a generation change.
      g_free_slots.push_back(w);
      w = nullptr;
      error = cls ? ERROR_INVALID_WINDOW_HANDLE : ERROR_CANNOT_FIND_WND_CLASS;
    } else {
      ++cls->windows;
      w->cls = cls;
      w->owner = q->owner;
      // Each window gets its own copy, so SetWindowLongPtrW can replace it without touching the
      // class or other windows.
      w->proc.store(cls->proc, std::memory_order_relaxed);
      w->queue_next = q->windows;
      q->windows = w;
      // This makes the slot a live window, as the handle look-ups reject a null queue; the other
      // fields are therefore set first.
      w->queue.store(q, std::memory_order_release);
    }
  }
  if (!w) {
    release(q->owner);
    SetLastError(error);
    return nullptr;
  }
  const HWND h = handle_of(w);
  CREATESTRUCTW cs{lpParam, hInstance, hMenu,         hWndParent,   nHeight,     nWidth,
                   Y,       X,         LONG(dwStyle), lpWindowName, lpClassName, dwExStyle};
  // A refused WM_NCCREATE is followed by WM_NCDESTROY but no WM_DESTROY. The procedure may already
  // have destroyed the window, and the slot must not be retired twice, hence the own_window test.
  if (!SendMessageW(h, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    if (own_window(h)) {
      SendMessageW(h, WM_NCDESTROY, 0, 0);
      retire_window(w, h);
    }
    return nullptr;
  }
  // Unlike a refused WM_NCCREATE, this goes through DestroyWindow, so the procedure gets both
  // WM_DESTROY and WM_NCDESTROY.
  if (SendMessageW(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(h);
    return nullptr;
  }
  if (!own_window(h)) return nullptr;  // it destroyed itself while being created
  if (dwStyle & WS_VISIBLE) ShowWindow(h, SW_SHOW);
  return h;
}

SOR_PLATFORM_API BOOL WINAPI DestroyWindow(HWND hWnd) {
  Window *w = own_window(hWnd);
  if (!w) {
    // Only the owner thread may destroy a window; a live one of another thread is told apart from
    // a dead handle.
    SetLastError(is_live_window(hWnd) ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // A destroy asked for while the window is already going (from WM_DESTROY) has nothing to add.
  if (w->destroying) return TRUE;
  // Set before the messages go out, so a nested call from the window procedure returns above and
  // does not retire the window twice.
  w->destroying = true;
  // The handle stays valid during both messages, so the procedure can still read its text and user
  // data.
  SendMessageW(hWnd, WM_DESTROY, 0, 0);
  SendMessageW(hWnd, WM_NCDESTROY, 0, 0);
  retire_window(w, hWnd);
  return TRUE;
}

SOR_PLATFORM_API BOOL WINAPI IsWindow(HWND hWnd) { return is_live_window(hWnd) ? TRUE : FALSE; }

SOR_PLATFORM_API BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow) {
  const bool show = nCmdShow != SW_HIDE;
  bool was_visible;
  {
    DispatcherGuard guard;
    Window *w = window_locked(hWnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    was_visible = w->visible;
    w->visible = show;
  }
  // Sent after the lock is released, since the window procedure may call functions that take it.
  // No message goes out if the state did not change.
  if (was_visible != show) SendMessageW(hWnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
  // The result is the earlier visibility, not success: showing a hidden window returns FALSE.
  return was_visible ? TRUE : FALSE;
}

SOR_PLATFORM_API BOOL WINAPI IsWindowVisible(HWND hWnd) {
  DispatcherGuard guard;
  Window *w = window_locked(hWnd);
  return w && w->visible ? TRUE : FALSE;
}

SOR_PLATFORM_API DWORD WINAPI GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId) {
  DWORD tid = 0;
  {
    DispatcherGuard guard;
    if (Window *w = window_locked(hWnd)) tid = thread_id(w->owner);
  }
  if (!tid) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (lpdwProcessId) *lpdwProcessId = GetCurrentProcessId();
  return tid;
}

SOR_PLATFORM_API LRESULT WINAPI DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  switch (Msg) {
    case WM_NCCREATE: {
      // The window text comes from here, as on Windows.
      auto *cs = reinterpret_cast<const CREATESTRUCTW *>(lParam);
      // Without a name the text stays null with length 0, which copy_text and stored_text_length
      // treat as empty.
      if (cs && cs->lpszName) store_text(hWnd, cs->lpszName);
      return TRUE;
    }
    case WM_CLOSE:
      DestroyWindow(hWnd);
      return 0;
    case WM_SETTEXT:
      return store_text(hWnd, reinterpret_cast<LPCWSTR>(lParam));
    case WM_GETTEXT:
      return copy_text(hWnd, reinterpret_cast<LPWSTR>(lParam), wParam);
    case WM_GETTEXTLENGTH:
      return stored_text_length(hWnd);
    default:
      // For WM_CREATE this 0 lets the creation go on, as only -1 stops it.
      return 0;
  }
}

SOR_PLATFORM_API BOOL WINAPI SetWindowTextW(HWND hWnd, LPCWSTR lpString) {
  // Checked up front so that a dead handle gets its own error; a FALSE from the send below may
  // just be the window procedure's answer.
  if (!is_live_window(hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return SendMessageW(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString)) ? TRUE : FALSE;
}

SOR_PLATFORM_API int WINAPI GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount) {
  // Done before the other checks, so the caller has a terminated string even if the handle is dead
  // or the procedure writes nothing.
  if (lpString && nMaxCount > 0) lpString[0] = 0;
  if (!is_live_window(hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (!lpString || nMaxCount <= 0) return 0;
  return int(SendMessageW(hWnd, WM_GETTEXT, WPARAM(nMaxCount), reinterpret_cast<LPARAM>(lpString)));
}

SOR_PLATFORM_API int WINAPI GetWindowTextLengthW(HWND hWnd) {
  if (!is_live_window(hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return int(SendMessageW(hWnd, WM_GETTEXTLENGTH, 0, 0));
}

SOR_PLATFORM_API LONG_PTR WINAPI GetWindowLongPtrW(HWND hWnd, int nIndex) {
  DispatcherGuard guard;
  Window *w = window_locked(hWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  switch (nIndex) {
    case GWLP_USERDATA:
      return w->user_data.load(std::memory_order_relaxed);
    case GWLP_WNDPROC:
      return reinterpret_cast<LONG_PTR>(w->proc.load(std::memory_order_relaxed));
    default:
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
  }
}

SOR_PLATFORM_API LONG_PTR WINAPI SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
  DispatcherGuard guard;
  Window *w = window_locked(hWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  switch (nIndex) {
    case GWLP_USERDATA:
      // Returns the previous value. That may itself be 0, so a result of 0 alone does not show
      // failure.
      return w->user_data.exchange(dwNewLong, std::memory_order_relaxed);
    case GWLP_WNDPROC:
      if (!dwNewLong) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
      }
      // The caller gets the previous procedure back and can pass on to it the messages that the
      // new one does not handle.
      return reinterpret_cast<LONG_PTR>(
          w->proc.exchange(reinterpret_cast<WNDPROC>(dwNewLong), std::memory_order_relaxed));
    default:
      SetLastError(ERROR_INVALID_INDEX);
      return 0;
  }
}
