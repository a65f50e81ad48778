// Who the host is to the desktop: the name that ties its windows to the installed desktop
// entry (WM_CLASS on X, the app_id on Wayland) and the icon its windows carry.
#pragma once

namespace sorvela::forms::gtk {

// The desktop entry's name and StartupWMClass, and its icon's name.
inline constexpr char kDesktopName[] = "zephan";

// Before the toolkit starts: the program name GTK hands the display server.
void NameTheProgram();
// Once the display is open: the icon every window carries, also when the host runs from a
// build tree or a prefix the icon theme does not search.
void GiveWindowsTheIcon();

}  // namespace sorvela::forms::gtk
