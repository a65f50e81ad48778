// Plug-in code may end the thread it runs on from inside a call of the core. pthread_exit
// unwinds the stack, and the core's scopes let go of what they hold on the way out. ExitThread
// on Windows unwinds nothing: a watched thread then has its steps run by the system's own call
// at the thread's end (a fiber-local value's callback), which lets go instead. Only where the
// process is not ending as a whole (exit, ExitProcess): then every thread stops with it, and
// the steps change nothing (not the exit status, not a line).
//
// Three kinds of thread are watched: the core's registered threads for as long as their
// function runs (system/thread_end_guard.h), the main thread while the core runs, and any other
// thread from the first time it holds something across plug-in code (core_section.h's
// KeepHeld), so that a plug-in's own thread that ends inside an event's chain does not leave the
// event locked.
#pragma once

struct ThreadEndSteps {
  void (*endedWithoutUnwinding)();  // first, only where the thread ended inside and nothing unwound
  void (*leave)();                  // then, when set
};

// The calling thread's end runs `steps` from now on, or nothing again once null. The steps
// live as long as the thread.
void WatchThreadEnd(const ThreadEndSteps *steps);

// A thread that holds something across plug-in code for the first time and is not watched yet:
// its end lets go of what it still holds then, with one line.
[[gnu::cold, gnu::noinline]] void WatchOwnThreadEnd();

// Lets go of what the calling thread holds across plug-in code, as after a forced end of it,
// after one line "<who> ended itself inside <the innermost plug-in call>: what it held is let
// go". For a thread that ended itself where nothing unwound; it waits for no other thread.
void LetGoAfterOwnEnd(const char *who);
