#include <gtest/gtest.h>
#include <sorvela/platform.h>

namespace {

TEST(Modules, LayerModulesExportTheirFunctions) {
  struct Case {
    const char *module, *function;
  };
  for (Case c : {Case{"kernel32", "GetCurrentThreadId"}, Case{"KERNEL32.DLL", "QueueUserAPC"},
                 Case{"user32", "MsgWaitForMultipleObjectsEx"}, Case{"user32.dll", "PostMessageW"}}) {
    HMODULE m = GetModuleHandleA(c.module);
    ASSERT_NE(m, nullptr) << c.module;
    EXPECT_NE(GetProcAddress(m, c.function), nullptr) << c.module << "!" << c.function;
  }
  using GetId = DWORD(WINAPI *)(void);
  auto get_id = reinterpret_cast<GetId>(
      reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("kernel32"), "GetCurrentThreadId")));
  ASSERT_NE(get_id, nullptr);
  EXPECT_EQ(get_id(), GetCurrentThreadId()) << "the lookup found the real function";
}

TEST(Modules, UnknownNamesFailWithTheirOwnErrors) {
  HMODULE k = GetModuleHandleA("kernel32");
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(k, "NoSuchFunctionAnywhere"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  SetLastError(0);
  EXPECT_EQ(GetModuleHandleA("no_such_module_zx"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  SetLastError(0);
  EXPECT_EQ(LoadLibraryA("no_such_module_zx"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(LoadLibraryW(SOR_W("no_such_module_zx")), nullptr);
}

TEST(Heaps, ProcessHeapIsListedAndCompacts) {
  HANDLE heaps[16] = {};
  DWORD n = GetProcessHeaps(16, heaps);
  ASSERT_GE(n, 1u);
  ASSERT_LE(n, 16u);
  bool listed = false;
  for (DWORD i = 0; i < n; ++i) listed = listed || heaps[i] == GetProcessHeap();
  EXPECT_TRUE(listed);
  EXPECT_EQ(GetProcessHeaps(0, nullptr), n) << "the count comes without room for handles";
  EXPECT_NE(HeapCompact(GetProcessHeap(), 0), 0u);
}

TEST(Ticks, MoveForwardWithSleep) {
  DWORD a = GetTickCount();
  ULONGLONG a64 = GetTickCount64();
  Sleep(30);
  EXPECT_GE(GetTickCount() - a, 20u);
  EXPECT_GE(GetTickCount64() - a64, 20u);
}

}  // namespace
