// Plug-in code may end the main thread itself (pthread_exit) where no contained call catches
// it: a service or a subscriber it reaches from its Load, from a window of its own, from a
// notification of the main thread's. Its forced unwind passes through the calls the core made,
// and the innermost notes itself on the way, so that the line written once the stack is unwound
// names it. The catch is a table entry, not code: a call that returns pays nothing for it.
#pragma once

// In a handler of what leaves a call, or as the main thread ends where nothing unwinds: when it
// is the thread's own end (which has no exception object; a C++ exception passes untouched), on
// the main thread, the first call, the innermost, is kept. Out of line, so that the calls' own
// frames do not grow.
[[gnu::cold, gnu::noinline]] void NoteCallEndingTheMainThread();

template <typename Body>
[[gnu::always_inline]] inline auto NotingMainThreadEnd(Body body) -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    NoteCallEndingTheMainThread();
    throw;
  }
}

// A contained call wrote its own line about the main thread's end.
void NoteMainThreadEndSaid();

// Once the main thread's stack is unwound, or as the thread ends where nothing unwinds: "<the
// call> ended the main thread (<how>); the host ends in order", unless a contained call said so
// already.
void SayMainThreadEnded(const char *how);
