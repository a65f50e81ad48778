// A text as a JSON string, quoted and escaped. Names come from plug-ins: a byte that is not
// UTF-8 becomes U+FFFD, so what is written always parses.
#pragma once

#include <string>

void AppendJsonString(const char *text, std::string &out);
