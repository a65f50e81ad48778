#include "window_map_watch.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

namespace {

// Root, the window manager's frame, its inner window, the client.
constexpr int kSearchDepth = 3;

}  // namespace

WindowMapWatch::WindowMapWatch() {
  display_ = XOpenDisplay(nullptr);
  if (display_ == nullptr) return;
  root_ = DefaultRootWindow(display_);
  pidAtom_ = XInternAtom(display_, "_NET_WM_PID", False);
  // Windows of other clients vanish while they are looked at: such a window is simply not the
  // one waited for, and the error is no reason to end the program.
  XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
  // Top-level windows and frames are created and mapped as children of the root.
  XSelectInput(display_, root_, SubstructureNotifyMask);
}

WindowMapWatch::~WindowMapWatch() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

void WindowMapWatch::Arm() { XSync(display_, True); }

bool WindowMapWatch::IsOfProcess(unsigned long window, int pid) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char *data = nullptr;
  const bool found = XGetWindowProperty(display_, window, pidAtom_, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                                        &left, &data) == Success &&
                     type == XA_CARDINAL && format == 32 && count == 1 &&
                     static_cast<int>(*reinterpret_cast<unsigned long *>(data)) == pid;
  if (data != nullptr) XFree(data);
  return found;
}

bool WindowMapWatch::ViewableWindowOf(unsigned long window, int pid, int depth) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display_, window, &attributes) || attributes.map_state != IsViewable) return false;
  if (IsOfProcess(window, pid)) return true;
  if (depth == 0) return false;
  Window rootReturn, parent, *children = nullptr;
  unsigned int count = 0;
  bool found = false;
  if (XQueryTree(display_, window, &rootReturn, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count && !found; ++i) found = ViewableWindowOf(children[i], pid, depth - 1);
    if (children != nullptr) XFree(children);
  }
  return found;
}

bool WindowMapWatch::WaitForViewable(int pid, std::chrono::steady_clock::time_point deadline) {
  bool viewable = false;
  while (!viewable) {
    while (!viewable && XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == CreateNotify) {
        // The client's own map, when a window manager maps it inside its frame.
        XSelectInput(display_, event.xcreatewindow.window, StructureNotifyMask | SubstructureNotifyMask);
      } else if (event.type == MapNotify) {
        viewable = ViewableWindowOf(root_, pid, kSearchDepth);
      }
    }
    if (viewable) break;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd connection{ConnectionNumber(display_), POLLIN, 0};
    poll(&connection, 1, static_cast<int>(left.count()));
  }
  return viewable;
}
