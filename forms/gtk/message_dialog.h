// The modal message dialog behind MessageBox on a desktop.
#pragma once

namespace sorvela::forms::gtk {

// Shows the dialog; *closed becomes true when it is answered or destroyed.
void *OpenMessageDialog(const char *text, const char *caption, bool *closed);
void CloseMessageDialog(void *dialog);

}  // namespace sorvela::forms::gtk
