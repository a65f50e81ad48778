// The platform header with the Win32 name macros that clash with our names taken away
// (<windows.h> maps MessageBox to MessageBoxW). Include this instead of <sorvela/platform.h>
// wherever one of these names is declared or used.
#pragma once

#include <sorvela/platform.h>

#ifdef MessageBox
#  undef MessageBox
#endif
