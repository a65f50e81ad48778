/* Service handlers in a module of their own, apart from the test program's code. */
#include <sorvela/core.h>

static int Answer(WPARAM wParam, LPARAM lParam) {
  (void)wParam;
  (void)lParam;
  return 7;
}

static int AnswerForObject(void *object, INT_PTR wParam, LPARAM lParam) {
  (void)wParam;
  (void)lParam;
  return *(const int *)object;
}

SOR_EXPORT SOR_SERVICE FixturePlainHandler(void) { return Answer; }
SOR_EXPORT SOR_SERVICEOBJ FixtureObjectHandler(void) { return AnswerForObject; }
