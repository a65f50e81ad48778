// The run the application base drives: the main form that OnStartup sets, its message loop,
// then OnShutdown.
#include <sorvela/forms/application.h>
#include <sorvela/forms/form.h>
#include "single_instance/single_instance.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace sorvela::forms {
namespace {

struct RunCase {
  const char *name;
  bool setsForm;
  bool startupResult;
  bool startupThrows;
  bool shutdownThrows;
  std::vector<std::string> steps;
};

class RecordingApp : public WindowsFormsApplicationBase {
 public:
  RecordingApp(const RunCase &runCase, Form &form) : case_(runCase), form_(form) {}
  std::vector<std::string> steps;

 protected:
  bool OnStartup(const CommandLine &) override {
    steps.push_back("startup");
    if (case_.setsForm) SetMainForm(&form_);
    if (case_.startupThrows) throw std::runtime_error("start-up refused");
    return case_.startupResult;
  }
  void OnShutdown() override {
    steps.push_back(form_.IsOpen() ? "shutdown, form open" : "shutdown");
    if (case_.shutdownThrows) throw std::runtime_error("shutdown refused");
  }

 private:
  const RunCase &case_;
  Form &form_;
};

TEST(ApplicationBaseRun, RunsTheMainFormOnStartupSetAndThenShutsDown) {
  const RunCase cases[] = {
      {"form, result false", true, false, false, false, {"startup", "loop", "shutdown"}},
      {"form, result true", true, true, false, false, {"startup", "loop", "shutdown"}},
      {"no form", false, true, false, false, {"startup", "shutdown, form open"}},
      {"start-up throws", true, false, true, false, {"startup", "shutdown, form open"}},
      {"shutdown throws", true, false, false, true, {"startup", "loop", "shutdown"}},
  };
  for (const RunCase &runCase : cases) {
    SCOPED_TRACE(runCase.name);
    Form form("main");
    RecordingApp app(runCase, form);
    // The loop's first idle pass records itself and closes the form, which ends the loop.
    const Application::Token idle = Application::AddIdle([&] {
      if (!form.IsOpen()) return;
      app.steps.push_back("loop");
      form.Close();
    });
    app.Run({"call=1"});
    Application::RemoveIdle(idle);
    EXPECT_EQ(app.steps, runCase.steps);
  }
}

}  // namespace
}  // namespace sorvela::forms
