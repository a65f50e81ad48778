/*
 * Checks that SIGINT, SIGTERM and SIGHUP each make a running Application::Run close its form,
 * raise the exit handler once and return, with the default signal action back in place afterwards.
 */
#include <sorvela/forms/application.h>
#include <sorvela/forms/form.h>

#include <gtest/gtest.h>

#include <signal.h>

namespace sorvela::forms {
namespace {

TEST(ApplicationSignals, EachShutdownSignalClosesTheMainFormAndEndsRunInOrder) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    Form form("main");
    int exits = 0;
    bool raised = false;
    const auto idle = Application::AddIdle([&] {
      // Raises the signal on the first idle pass only, when Run is certainly under way; a second
      // raise could meet the default action and end the program.
      if (!raised) {
        raised = true;
        ::raise(signal);
      }
      MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, MWMO_ALERTABLE | MWMO_INPUTAVAILABLE);
    });
    const auto exit = Application::AddApplicationExit([&] { ++exits; });
    Application::Run(form);
    Application::RemoveIdle(idle);
    Application::RemoveApplicationExit(exit);
    EXPECT_FALSE(form.IsOpen());
    EXPECT_EQ(exits, 1);
    // Outside Run the signal's own disposition is back.
    struct sigaction current {};
    sigaction(signal, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
  }
}

}  // namespace
}  // namespace sorvela::forms
