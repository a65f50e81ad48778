/*
 * An outside event source served by a thread's message-aware waits (Linux only).
 *
 * A toolkit with an event loop of its own (GLib's main context, for one) hands a thread its
 * descriptors and three callbacks; from then on the thread's one loop, the message-aware waits
 * it already runs, serves the toolkit too, without a second loop and without polling:
 *
 *   prepare   before the thread sleeps: fill in the descriptors to watch and the longest the
 *             sleep may last;
 *   check     after the sleep, with the events that arrived: is there work?
 *   dispatch  do that work.
 *
 * Served by MsgWaitForMultipleObjects(Ex) and WaitMessage when the wake mask takes input
 * (any of QS_ALLEVENTS), by GetMessageW while it waits, and by PeekMessageW without a filter
 * (one turn without sleeping). A dispatch counts as new input: it ends MsgWaitForMultipleObjects
 * (Ex) and WaitMessage with the input result, so a caller's loop looks at its state again;
 * GetMessageW goes on waiting for a message. Waits that are not message-aware (Sleep,
 * WaitForSingleObject, ...) never serve the source.
 *
 * The callbacks run on the thread that set the source, outside every lock of the layer. A
 * dispatch may run a nested loop (a modal dialog); the source is then served again from inside
 * it, so callbacks must allow that, as GLib's do. A prepare that was not followed by check
 * (because a message or a queued call ended the wait first) is followed by a fresh prepare.
 */
#ifndef SORVELA_POSIX_EVENT_SOURCE_H
#define SORVELA_POSIX_EVENT_SOURCE_H

#include "types.h"

#include <poll.h>

SOR_BEGIN_C

typedef struct SOR_EVENT_SOURCE {
  /* Writes at most `capacity` descriptors into `fds` and returns how many it has; when that is
     more than `capacity` it is called again at once with room for them all. Sets *timeoutMs to
     the longest the thread may sleep: -1 for no limit, 0 when work is ready now. */
  int(CALLBACK *prepare)(void *context, struct pollfd *fds, int capacity, int *timeoutMs);
  /* The descriptors of the last prepare, with revents filled in; non-zero when dispatch has work. */
  BOOL(CALLBACK *check)(void *context, struct pollfd *fds, int count);
  void(CALLBACK *dispatch)(void *context);
  void *context;
} SOR_EVENT_SOURCE;

/* Makes `source` (copied) the calling thread's event source, replacing any earlier one; null
   removes it. FALSE (GetLastError) when a callback is missing or the layer is out of
   resources. */
SOR_PLATFORM_API BOOL WINAPI SorSetThreadEventSource(const SOR_EVENT_SOURCE *source);

SOR_END_C

#endif
