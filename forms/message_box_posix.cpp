#include <sorvela/forms/message_box.h>

#include "message_line.h"

#include <unistd.h>

namespace sorvela::forms {

void MessageBox::Show(const std::string &text, const std::string &caption) {
  const std::string line = MessageLine(text, caption) + "\n";
  // One write, so lines of concurrent writers never interleave.
  (void)!write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace sorvela::forms
