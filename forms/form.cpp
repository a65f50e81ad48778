/*
 * Ties a Form object to its platform window and, where there is one, a native view. The window's
 * user data points to the Form and handle_ points back; the window procedure passes title,
 * visibility and destruction on to the view and clears both links when the window goes. A null
 * handle_ therefore marks a closed or never created window.
 */
#include <sorvela/forms/form.h>

#include "application_platform.h"
#include "form_platform.h"
#include "utf8.h"

#include <atomic>
#include <mutex>

namespace sorvela::forms {

// Registers the window class of every Form once and carries its window's messages.
struct FormWindowClass {
  static constexpr WCHAR kName[] = SOR_W("SorvelaForm");

  // The outcome of the single attempt is kept, so after a failure every later Form stays without a
  // window.
  static bool Register() {
    static std::once_flag once;
    static bool registered = false;
    std::call_once(once, [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = &WindowProc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = kName;
      PlatformFormClass(wc);
      registered = RegisterClassW(&wc) != 0;
    });
    return registered;
  }

  static Form *FormOf(HWND hwnd) { return reinterpret_cast<Form *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)); }

  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (PlatformFormMessage(hwnd, message, wParam, lParam, result)) return result;
    switch (message) {
      case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
      case WM_SETTEXT: {
        const LRESULT stored = DefWindowProcW(hwnd, message, wParam, lParam);
        Form *form = FormOf(hwnd);
        if (stored && form) {
          if (void *view = form->view_.load()) SetFormViewTitle(view, reinterpret_cast<const WCHAR *>(lParam));
        }
        return stored;
      }
      case WM_SHOWWINDOW:
        if (Form *form = FormOf(hwnd)) {
          if (void *view = form->view_.load()) ShowFormView(view, wParam != 0);
        }
        break;
      case WM_DESTROY:
        if (Form *form = FormOf(hwnd)) {
          // Taking the pointer out before the call keeps messages that arrive meanwhile from
          // reaching a view being destroyed.
          if (void *view = form->view_.exchange(nullptr)) DestroyFormView(view);
        }
        break;
      case WM_NCDESTROY:
        if (Form *form = FormOf(hwnd)) {
          // The last message a window gets: with both links cut, IsOpen turns false and ~Form does
          // not destroy the window again.
          SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
          form->handle_.store(nullptr);
        }
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
};

namespace {
std::atomic<bool> formCreated{false};
}

bool AnyFormCreated() { return formCreated.load(); }
void NoteFormCreated() { formCreated.store(true); }

Form::Form(const std::string &text) {
  if (!FormWindowClass::Register()) {
    OutputDebugStringA("Form: the window class could not be registered");
    return;
  }
  NoteFormCreated();
  const WideString title = Utf8ToWide(text);
  HWND hwnd =
      CreateWindowExW(0, FormWindowClass::kName, title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                      CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (hwnd == nullptr) {
    OutputDebugStringA("Form: the window could not be created");
    return;
  }
  // Messages sent during CreateWindowExW find no Form yet, so the view is given its title directly
  // below.
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  handle_.store(hwnd);
  view_.store(CreateFormView(hwnd, title.c_str()));
}

Form::~Form() {
  // DestroyWindow works only on the thread that created the window; it sends WM_DESTROY and
  // WM_NCDESTROY before returning, while the members still exist.
  if (HWND hwnd = handle_.load()) DestroyWindow(hwnd);
}

std::string Form::Text() const {
  HWND hwnd = handle_.load();
  if (hwnd == nullptr) return {};
  const int length = GetWindowTextLengthW(hwnd);
  // One more for the terminating null: a text of 5 units needs 6, and GetWindowTextW answers 5.
  WideString text(static_cast<size_t>(length) + 1, WCHAR{});
  const int copied = GetWindowTextW(hwnd, text.data(), length + 1);
  return WideToUtf8(text.data(), copied > 0 ? static_cast<size_t>(copied) : 0);
}

void Form::SetText(const std::string &text) {
  if (HWND hwnd = handle_.load()) SetWindowTextW(hwnd, Utf8ToWide(text).c_str());
}

void Form::Show() {
  if (HWND hwnd = handle_.load()) ShowWindow(hwnd, SW_SHOW);
}

void Form::Close() {
  HWND hwnd = handle_.load();
  if (hwnd == nullptr) return;
  // On the window's own thread the message is handled before Close returns; from another thread it
  // waits in the queue, so IsOpen may still be true.
  if (GetWindowThreadProcessId(hwnd, nullptr) == GetCurrentThreadId())
    SendMessageW(hwnd, WM_CLOSE, 0, 0);
  else
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
}

bool Form::IsOpen() const { return handle_.load() != nullptr; }

void *Form::NativeWindow() const { return view_.load(); }

}  // namespace sorvela::forms
