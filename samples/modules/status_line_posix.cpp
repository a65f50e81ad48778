#include "status_line.h"

// Windows of the Win32 subset have no client area to draw in: the title carries the line.
void ShowStatusLine(sorvela::forms::Form &, const std::string &) {}
