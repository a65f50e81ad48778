// What leaves code that the host runs through ContainExceptions: nothing but a thread's own end.
#include "forms/contain_exceptions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#ifndef _WIN32
#  include <pthread.h>
#endif

namespace {

using sorvela::forms::ContainExceptions;

struct ContainCase {
  const char *name;
  void (*body)();
  bool returned;
  std::optional<std::string> text;  // what failed() got, "(null)" for null; nullopt when not called
};

const ContainCase kCases[] = {
    {"a body that returns", [] {}, true, std::nullopt},
    {"a standard exception", [] { throw std::runtime_error("the line is busy"); }, false, "the line is busy"},
    {"an exception of no standard type", [] { throw 42; }, false, "(null)"},
};

TEST(ContainExceptions, StopsEveryExceptionAndSaysWhatItWas) {
  for (const ContainCase &c : kCases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> said;
    const bool returned = ContainExceptions(c.body, [&](const char *text) { said = text ? text : "(null)"; });
    EXPECT_EQ(returned, c.returned);
    EXPECT_EQ(said, c.text);
  }
}

#ifndef _WIN32
// The thread's own end is no failure: it goes on unwinding past the containment and ends the
// thread, which neither reports it nor runs on.
TEST(ContainExceptions, LetsAThreadsOwnEndThrough) {
  std::atomic<bool> failed{false}, ranOn{false};
  std::thread thread([&] {
    ContainExceptions([] { pthread_exit(nullptr); }, [&](const char *) { failed = true; });
    ranOn = true;
  });
  thread.join();
  EXPECT_FALSE(failed);
  EXPECT_FALSE(ranOn);
}
#endif

}  // namespace
