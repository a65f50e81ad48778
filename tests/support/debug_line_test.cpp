#include "support/debug_line.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/common/debug_output.h"

namespace {

unsigned Bit(DebugCategory category) { return 1u << static_cast<unsigned>(category); }

constexpr unsigned kAll = (1u << static_cast<unsigned>(DebugCategory::kCount)) - 1;

struct NamingCase {
  const char *value;
  unsigned named;
  const char *unknown;
};

TEST(DebugCategoriesNamedTest, NamesListsAndUnknownWords) {
  const NamingCase cases[] = {
      {"", 0, ""},
      {"threads", Bit(DebugCategory::kThreads), ""},
      {"threads,waits", Bit(DebugCategory::kThreads) | Bit(DebugCategory::kWaits), ""},
      {" loader , services ,", Bit(DebugCategory::kLoader) | Bit(DebugCategory::kServices), ""},
      {"main-thread,single-instance,events",
       Bit(DebugCategory::kMainThread) | Bit(DebugCategory::kSingleInstance) | Bit(DebugCategory::kEvents), ""},
      {"all", kAll, ""},
      {"waits,all", kAll, ""},
      {",,", 0, ""},
      {"thread", 0, "thread"},
      {"threadsx,allx", 0, "threadsx,allx"},
      {"Threads", 0, "Threads"},
      {"bogus,loader,other", Bit(DebugCategory::kLoader), "bogus,other"},
  };
  for (const NamingCase &c : cases) {
    std::string unknown;
    EXPECT_EQ(DebugCategoriesNamed(c.value, &unknown), c.named) << '"' << c.value << '"';
    EXPECT_EQ(unknown, c.unknown) << '"' << c.value << '"';
  }
}

TEST(DebugCategoriesNamedTest, EveryCategoryAnswersToItsOwnName) {
  for (unsigned i = 0; i < static_cast<unsigned>(DebugCategory::kCount); i++) {
    const auto category = static_cast<DebugCategory>(i);
    EXPECT_EQ(DebugCategoriesNamed(DebugCategoryName(category)), Bit(category)) << DebugCategoryName(category);
  }
}

// This test program runs with SORVELA_DEBUG unset (see the CMake list), so detail is off.
TEST(DebugLineTest, DetailIsOffUnlessNamedAndWarningsAlwaysAppear) {
  ReadDebugSetting();
  DebugOutputCapture capture;
  int evaluated = 0;
  SAY_DETAIL(DebugCategory::kThreads, "detail %d\n", ++evaluated);
  SayOnDebugChannel("a warning %d\n", 7);
  EXPECT_EQ(capture.Take(), "a warning 7\n");
  EXPECT_EQ(evaluated, 0) << "the arguments of a line that is off are not evaluated";
  for (unsigned i = 0; i < static_cast<unsigned>(DebugCategory::kCount); i++)
    EXPECT_FALSE(DebugDetailOn(static_cast<DebugCategory>(i))) << i;
}

}  // namespace
