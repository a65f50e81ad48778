// Names the calling thread for debuggers and process listings.
#pragma once

void NameCurrentThread(const char *name);
