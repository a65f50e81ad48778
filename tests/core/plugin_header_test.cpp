#include <sorvela/core.h>

#include <gtest/gtest.h>

extern "C" size_t PluginLinkSizeInC(void);
extern "C" size_t ForkParamsSizeInC(void);

// A plug-in built as C and the host built as C++ must agree on the shared records.
TEST(PluginHeader, CAndCppAgreeOnTheSharedRecords) {
  EXPECT_EQ(PluginLinkSizeInC(), sizeof(PLUGINLINK));
  EXPECT_EQ(ForkParamsSizeInC(), sizeof(FORK_THREADEX_PARAMS));
}
