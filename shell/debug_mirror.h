// Lets whoever started the host read its debug channel (OutputDebugStringA of the core, the
// forms library and every plug-in) as lines, while a debugger or a debug-output viewer still
// gets each of them. Called first thing, before any line is written.
#pragma once

void MirrorDebugOutput();
