#include "core/contained_call.h"

#include <cstdio>

#include <sorvela/platform.h>

void SayThrew(const char *what, const char *name, const char *consequence) {
  char line[256];
  snprintf(line, sizeof line, "%s \"%.120s\" threw an exception; %s\n", what, name ? name : "", consequence);
  OutputDebugStringA(line);
}
