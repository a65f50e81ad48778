// One formatted line on the debug output channel, for the core's reports about plug-ins.
#pragma once

// Formats like printf (the line is cut at 255 bytes) and writes it with OutputDebugStringA.
void SayOnDebugChannel(const char *format, ...) __attribute__((format(printf, 1, 2)));
