#include "main_context_source.h"

#include "display_connection.h"

#include <sorvela/platform.h>
#include <sorvela/posix/event_source.h>

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace sorvela::forms::gtk {

namespace {

struct MainContextTurn {
  GMainContext *context = nullptr;
  gint priority = 0;
  std::vector<GPollFD> fds = std::vector<GPollFD>(8);
};

MainContextTurn turn;

// Once the display is gone GLib's context is never turned again. The turn that finds it gone
// still counts as input, so a loop waiting on a window that has just been ended looks again.
bool displayEndSeen = false;

// A nested turn (a dialog's loop inside a dispatch) starts over with a fresh prepare; the outer
// turn never looks at these descriptors again once it has dispatched.
int CALLBACK Prepare(void *, pollfd *fds, int capacity, int *timeoutMs) {
  // Without a display GTK has nothing left to do, and would end the process on meeting it.
  if (DisplayConnectionEnded()) {
    *timeoutMs = displayEndSeen ? -1 : 0;
    return 0;
  }
  const bool ready = g_main_context_prepare(turn.context, &turn.priority);
  gint timeout = -1;
  gint needed;
  while ((needed = g_main_context_query(turn.context, turn.priority, &timeout, turn.fds.data(),
                                        static_cast<gint>(turn.fds.size()))) > static_cast<gint>(turn.fds.size()))
    turn.fds.resize(static_cast<size_t>(needed));
  for (gint i = 0; i < std::min(needed, capacity); ++i)
    fds[i] =
        pollfd{turn.fds[static_cast<size_t>(i)].fd, static_cast<short>(turn.fds[static_cast<size_t>(i)].events), 0};
  *timeoutMs = ready ? 0 : timeout;
  return needed;
}

BOOL CALLBACK Check(void *, pollfd *fds, int count) {
  if (DisplayConnectionEnded()) {
    const bool first = !displayEndSeen;
    displayEndSeen = true;
    return first ? TRUE : FALSE;
  }
  count = std::min(count, static_cast<int>(turn.fds.size()));
  for (int i = 0; i < count; ++i) turn.fds[static_cast<size_t>(i)].revents = static_cast<gushort>(fds[i].revents);
  return g_main_context_check(turn.context, turn.priority, turn.fds.data(), count) ? TRUE : FALSE;
}

void CALLBACK Dispatch(void *) {
  if (!DisplayGone()) g_main_context_dispatch(turn.context);
}

}  // namespace

bool ServeMainContext(char *why, size_t whySize) {
  GMainContext *context = g_main_context_default();
  if (!g_main_context_acquire(context)) {
    std::snprintf(why, whySize, "GLib's main context belongs to another thread");
    return false;
  }
  // Set before registering, because the callbacks use the context without a null check.
  turn.context = context;
  const SOR_EVENT_SOURCE source{&Prepare, &Check, &Dispatch, nullptr};
  if (!SorSetThreadEventSource(&source)) {
    std::snprintf(why, whySize, "the platform refused the event source (error %u)", GetLastError());
    // Undoes the acquire above; otherwise this thread would keep owning a context it does not
    // serve.
    g_main_context_release(context);
    return false;
  }
  return true;
}

}  // namespace sorvela::forms::gtk
