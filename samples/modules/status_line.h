// The main window's status line: one line of text shown inside the form, where the platform
// lets a module draw in it.
#pragma once

#include <sorvela/forms/form.h>

#include <string>

// Shows `text` (UTF-8) as the status line of `form`, replacing the one before. Main thread only.
void ShowStatusLine(sorvela::forms::Form &form, const std::string &text);
