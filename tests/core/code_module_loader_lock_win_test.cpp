// A thread that is ending on Windows holds the loader's lock while it waits for the core's
// locks; a line written under those locks names modules, so naming a module the core loaded
// must not wait for the loader.
#include <sorvela/core.h>

#include <string>

#include <gtest/gtest.h>

#include "core/code_module.h"
#include "core/plugin_call.h"

extern "C" {
SOR_SERVICE FixtureCallingBackHandler(void);
}

namespace {

DWORD WINAPI LoadTheHoldingModule(void *) {
  HMODULE module = LoadLibraryW(L"" FIXTURE_LOADER_HOLD);
  if (module) FreeLibrary(module);
  return module ? 0 : 1;
}

TEST(CodeModule, NamesALoadedModuleWhileAnotherThreadHoldsTheLoadersLock) {
  NoteLoadedModules();  // as the core does at its start and after each plug-in's load
  HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, L"Local\\zephan-test-loader-held");
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, L"Local\\zephan-test-loader-release");
  ASSERT_TRUE(entered && release);
  HANDLE loader = CreateThread(nullptr, 0, LoadTheHoldingModule, nullptr, 0, nullptr);
  ASSERT_TRUE(loader);
  ASSERT_EQ(WaitForSingleObject(entered, 10000), WAIT_OBJECT_0) << "the holding module never started";

  // Named here: a new thread could not even start while the loader's lock is held. The
  // holding module lets go by itself after 5 s, so a lookup that waits for the loader shows.
  char text[512];
  const DWORD before = GetTickCount();
  DescribePluginCall({PluginCallKind::Service, "Test/Held", reinterpret_cast<const void *>(FixtureCallingBackHandler())},
                     text, sizeof text);
  const DWORD took = GetTickCount() - before;
  SetEvent(release);
  EXPECT_EQ(WaitForSingleObject(loader, 30000), WAIT_OBJECT_0);
  EXPECT_LT(took, 2000u) << "naming the module waited for the loader's lock";
  EXPECT_EQ(std::string(text), "service \"Test/Held\" of " FIXTURE_HANDLERS);
  for (HANDLE h : {loader, entered, release}) CloseHandle(h);
}

}  // namespace
