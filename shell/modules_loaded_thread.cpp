/*
 * Runs the modules-loaded notification on its own named thread.
 */
#include "modules_loaded_thread.h"

#include "thread_name.h"

#include "system/host_core.h"

namespace {

unsigned __stdcall ModulesLoadedThreadBody(void *) {
  NameCurrentThread("ZEPHAN_APP_THREAD");
  host_core::NotifyModulesLoaded();
  return 0;
}

}  // namespace

HANDLE StartModulesLoadedThread() {
  return reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, ModulesLoadedThreadBody, nullptr, 0, nullptr));
}

void JoinModulesLoadedThread(HANDLE thread) {
  if (thread == nullptr) return;
  // The alertable wait returns early after running queued APCs, so it repeats until the thread has
  // ended.
  while (WaitForSingleObjectEx(thread, INFINITE, TRUE) == WAIT_IO_COMPLETION) {}
  CloseHandle(thread);
}
