/*
 * Keeps a form handle or a closed flag as data on a GtkWindow, so that the window alone is enough
 * to tell its owner that it ended. Neither is owned here, so the flag must outlive its use through
 * the window.
 */
#include "window_roles.h"

namespace sorvela::forms::gtk {

namespace {
constexpr char kFormKey[] = "sorvela-form";
constexpr char kClosedKey[] = "sorvela-message-box-closed";
}  // namespace

void SetFormOf(GtkWindow *window, HWND form) { g_object_set_data(G_OBJECT(window), kFormKey, form); }

HWND FormOf(GtkWindow *window) { return static_cast<HWND>(g_object_get_data(G_OBJECT(window), kFormKey)); }

void SetClosedFlagOf(GtkWindow *window, bool *closed) { g_object_set_data(G_OBJECT(window), kClosedKey, closed); }

void EndBehindTheHostsBack(GtkWindow *window) {
  // Posted rather than sent, so the form closes later from its own message loop.
  if (auto *form = static_cast<HWND>(g_object_get_data(G_OBJECT(window), kFormKey))) PostMessageW(form, WM_CLOSE, 0, 0);
  if (auto *closed = static_cast<bool *>(g_object_get_data(G_OBJECT(window), kClosedKey))) *closed = true;
}

}  // namespace sorvela::forms::gtk
