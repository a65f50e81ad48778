// Stopping the core while another thread waits for the main thread: the waiting caller gets
// its failure result and the stop does not hang, whether its request was already queued or
// arrives as the core goes down.
#include <atomic>

#include "core/hooks.h"
#include "core/services.h"
#include "tests/system/core_fixture.h"

namespace {

std::atomic<int> handlerRuns;
int Count(WPARAM, LPARAM) { return ++handlerRuns; }

TEST(CoreStopTest, CallerWaitingForTheMainThreadIsAnsweredByTheStop) {
  struct Case {
    const char *request;
    int failure;
    std::function<int(HHOOKEVENT)> call;
  };
  const Case cases[] = {
      {"CallServiceSync", SERVICE_NOT_FOUND, [](HHOOKEVENT) { return CallServiceSync("test/count", 0, 0); }},
      {"NotifyEventHooks", -1, [](HHOOKEVENT event) { return NotifyEventHooks(event, 0, 0); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.request);
    ASSERT_TRUE(StartCore());
    CreateServiceFunction("test/count", Count);
    HHOOKEVENT event = CreateHookableEvent("test/event");
    HookEvent("test/event", Count);
    handlerRuns = 0;
    std::atomic<int> answer{0};
    std::function<void()> caller = [&] { answer = c.call(event); };
    HANDLE thread = sorvela::test::spawn(caller);
    Sleep(50);  // the message loop has ended: the main thread serves nothing any more
    SignalShutdownAndWait();
    StopCore();
    EXPECT_EQ(sorvela::test::join(thread, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(answer.load(), c.failure);
    EXPECT_EQ(handlerRuns.load(), 0);
  }
}

}  // namespace
