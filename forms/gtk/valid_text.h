// GTK takes UTF-8 only; what the host hands over comes from plug-ins and may be anything.
#pragma once

#include <glib.h>

#include <string>

namespace sorvela::forms::gtk {

inline std::string ValidText(const char *text) {
  gchar *valid = g_utf8_make_valid(text != nullptr ? text : "", -1);
  std::string result = valid;
  g_free(valid);
  return result;
}

}  // namespace sorvela::forms::gtk
