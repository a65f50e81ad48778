// The forms a registered handler is called in. A service has one of the four handler forms; a
// subscription has one of the same four, or is a window message. They are two distinct types,
// numbered as each registry stores them.
#ifndef SORVELA_CORE_HANDLER_FORMS_H
#define SORVELA_CORE_HANDLER_FORMS_H

#include <type_traits>

enum class ServiceForm : int {
  Plain = 0,            // (wParam, lParam)
  WithParam = 1,        // (wParam, lParam, param)
  WithObject = 2,       // (object, wParam, lParam)
  WithObjectParam = 3,  // (object, wParam, lParam, param)
};

enum class SubscriberKind : int {
  Free = 0,             // a freed slot
  Plain = 1,            // (wParam, lParam)
  WithParam = 2,        // (wParam, lParam, param)
  WithObject = 3,       // (object, wParam, lParam)
  WithObjectParam = 4,  // (object, wParam, lParam, param)
  Message = 5,          // SendWindowMessage(hwnd, message, wParam, lParam)
};

// True for the kinds that carry a bound object (a message slot's number is no object).
constexpr bool BindsObject(SubscriberKind kind) {
  return kind == SubscriberKind::WithObject || kind == SubscriberKind::WithObjectParam;
}

// A registry's handler union (TServiceProc, THookProc) holding `handler` in the member of its
// form: the four forms that both registries share, so each creation wrapper names only its form.
// The message kind has no handler pointer and is made on its own.
template <typename Union, typename Handler>
Union InForm(Handler handler) {
  Union proc{};
  if constexpr (std::is_same_v<Handler, decltype(proc.plain)>) {
    proc.plain = handler;
  } else if constexpr (std::is_same_v<Handler, decltype(proc.withParam)>) {
    proc.withParam = handler;
  } else if constexpr (std::is_same_v<Handler, decltype(proc.withObject)>) {
    proc.withObject = handler;
  } else {
    static_assert(std::is_same_v<Handler, decltype(proc.withObjectParam)>, "one of the four handler forms");
    proc.withObjectParam = handler;
  }
  return proc;
}

#endif
