#include <sorvela/forms/application.h>
#include <sorvela/forms/message_box.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

namespace sorvela::forms {
namespace {

// What MessageBox::Show writes on standard error.
std::string Shown(const std::string &text, const std::string &caption) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  const int savedError = dup(STDERR_FILENO);
  dup2(fds[1], STDERR_FILENO);
  MessageBox::Show(text, caption);
  dup2(savedError, STDERR_FILENO);
  close(savedError);
  close(fds[1]);
  std::string written;
  char chunk[256];
  for (ssize_t got; (got = read(fds[0], chunk, sizeof chunk)) > 0;) written.append(chunk, static_cast<size_t>(got));
  close(fds[0]);
  return written;
}

TEST(MessageBoxPosix, ShowWritesOneLineCaptionFirst) {
  // As the host does at start: the desktop decision (headless here) has its own debug line.
  Application::EnableVisualStyles();
  const struct {
    const char *text;
    const char *caption;
    const char *line;
  } cases[] = {
      {"File not found: shellpanel.dll", "zephan", "zephan: File not found: shellpanel.dll\n"},
      {"first line\nsecond line\r\n", "zephan", "zephan: first line second line  \n"},
      {"", "zephan", "zephan: \n"},
  };
  for (const auto &c : cases) EXPECT_EQ(Shown(c.text, c.caption), c.line);
}

}  // namespace
}  // namespace sorvela::forms
