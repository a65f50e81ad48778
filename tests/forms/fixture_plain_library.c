/* An ordinary shared library: it loads, but describes no classes. */
#include <sorvela/module.h>

SOR_MODULE_EXPORT int FixtureAnswer(void) { return 42; }
