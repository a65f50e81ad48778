// The idle pump: each time the main thread's message loop runs out of messages it blocks here,
// in one alertable wait that ends on new input, on calls other threads queued to the main
// thread (they run inside the wait), or on a signalled handle of the wait table, whose service
// is then called. With the platform's extended wait present an idle main thread costs nothing.
//
// Also here: the heap-compaction thread.
#pragma once

#include <sorvela/platform.h>

extern HMODULE hUser32;

// Once, as the core starts: looks up the extended wait.
void PrepareIdlePump();
// Once, before the message loop: starts the compaction thread.
void StartHeapCompaction();
// Both at once, for a core that loads no plug-ins in between.
void StartIdlePump();
// One idle pass on the main thread; serves at most one wait-table entry.
void RunIdlePass();
// Registered plain thread: compacts every heap of the process each five minutes until shutdown.
void __cdecl compactHeapsThread(void *dummy);
