/*
 * Checks what the platform layer reports about the running process: its modules and their
 * functions, the address range of its image, its processor masks, its heaps and its tick counters.
 * Failure checks mostly clear the last error first, so that the code read afterwards comes from
 * the call under test.
 */
#include <gtest/gtest.h>
#include <sorvela/platform.h>

#include "tests/common/one_processor.h"

namespace {

// The cases cover names with and without ".dll" and in upper case. Kernel32 must be found without
// loading it.
TEST(Modules, LayerModulesExportTheirFunctions) {
  struct Case {
    const char *module, *function;
    bool load;  // LoadLibraryA first: a program need not have user32 loaded
  };
  for (Case c : {Case{"kernel32", "GetCurrentThreadId", false}, Case{"KERNEL32.DLL", "QueueUserAPC", false},
                 Case{"user32", "MsgWaitForMultipleObjectsEx", true}, Case{"user32.dll", "PostMessageW", true}}) {
    HMODULE loaded = c.load ? LoadLibraryA(c.module) : nullptr;
    HMODULE m = GetModuleHandleA(c.module);
    ASSERT_NE(m, nullptr) << c.module;
    if (c.load) {
      // Loading and looking up a module must agree on one handle.
      EXPECT_EQ(loaded, m) << c.module;
    }
    EXPECT_NE(GetProcAddress(m, c.function), nullptr) << c.module << "!" << c.function;
    if (loaded) {
      // Gives back the reference LoadLibraryA took, so the cases do not affect each other.
      EXPECT_TRUE(FreeLibrary(loaded));
    }
  }
  using GetId = DWORD(WINAPI *)(void);
  auto get_id = reinterpret_cast<GetId>(
      reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("kernel32"), "GetCurrentThreadId")));
  ASSERT_NE(get_id, nullptr);
  // A non-null address alone could belong to any function; calling it and comparing the thread id
  // shows that it is the right one.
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

// Exists only for its address, which lies in the program's own image.
void CodeOfTheProgram() {}

TEST(Modules, AnImageSpansItsOwnCodeAndNoOtherModules) {
  MODULEINFO image{};
  ASSERT_TRUE(GetModuleInformation(GetCurrentProcess(), GetModuleHandleA(nullptr), &image, sizeof image));
  const uintptr_t begin = reinterpret_cast<uintptr_t>(image.lpBaseOfDll);
  // The order matters: the subtraction is unsigned and would wrap for an address below `begin`.
  // Comparing the offset also avoids computing an end address that could overflow.
  const auto inImage = [&](uintptr_t at) { return at >= begin && at - begin < image.SizeOfImage; };
  EXPECT_TRUE(inImage(reinterpret_cast<uintptr_t>(&CodeOfTheProgram)));
  const auto layer = reinterpret_cast<uintptr_t>(GetProcAddress(GetModuleHandleA("kernel32"), "GetCurrentThreadId"));
  ASSERT_NE(layer, 0u);
  EXPECT_FALSE(inImage(layer));
  // The address of a local variable serves as a handle that names no module.
  int notAModule = 0;
  EXPECT_FALSE(GetModuleInformation(GetCurrentProcess(), reinterpret_cast<HMODULE>(&notAModule), &image, sizeof image));
}

// The masks follow a change of the process's processors, and come back with them.
TEST(Processors, TheProcessMaskHoldsTheProcessorsItMayRunOn) {
  DWORD_PTR all = 0, system = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &all, &system));
  EXPECT_NE(all, 0u);
  // A bit left after masking out the system's processors would be one the system does not have.
  EXPECT_EQ(all & ~system, 0u) << "only processors of the system";
  {
    // Confines the process until the end of this block; the check after the block relies on the
    // old mask being restored there.
    OneProcessorScope confined;
    DWORD_PTR one = 0, systemNow = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &one, &systemNow));
    // Adding 1 to the complement gives the two's complement negative, and the AND keeps the lowest
    // set bit: 1100 & 0100 = 0100 in binary.
    EXPECT_EQ(one, all & (~all + 1)) << "the lowest processor alone";
    EXPECT_EQ(systemNow, system);
  }
  DWORD_PTR again = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &again, &system));
  EXPECT_EQ(again, all);
  SetLastError(0);
  EXPECT_FALSE(GetProcessAffinityMask(reinterpret_cast<HANDLE>(uintptr_t(0x7ff0)), &again, &system));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST(Heaps, ProcessHeapIsListed) {
  HANDLE heaps[16] = {};
  DWORD n = GetProcessHeaps(16, heaps);
  ASSERT_GE(n, 1u);
  // Keeps the loop inside the array, since the returned count may exceed the room offered.
  ASSERT_LE(n, 16u);
  bool listed = false;
  for (DWORD i = 0; i < n; ++i) listed = listed || heaps[i] == GetProcessHeap();
  EXPECT_TRUE(listed);
  EXPECT_EQ(GetProcessHeaps(0, nullptr), n) << "the count comes without room for handles";
}

TEST(Ticks, MoveForwardWithSleep) {
  DWORD a = GetTickCount();
  ULONGLONG a64 = GetTickCount64();
  Sleep(100);
  // Unsigned subtraction stays right when the 32-bit counter wraps: from 0xFFFFFFF0 to 0x54 is
  // 0x64, or 100 ms. The bound of 60 leaves room for a coarse tick.
  EXPECT_GE(GetTickCount() - a, 60u);
  EXPECT_GE(GetTickCount64() - a64, 60u);
}

}  // namespace
