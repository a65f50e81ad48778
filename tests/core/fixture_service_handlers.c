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

/* Calls back into the test (wParam: a function answering lParam), so the test can look at what
   the core records while plug-in code of this module runs. */
typedef int (*CallBack)(LPARAM);

static int CallsBack(WPARAM wParam, LPARAM lParam) { return ((CallBack)wParam)(lParam); }

static void WINAPI CallsBackQueued(void *arg) { ((CallBack)arg)(0); }

SOR_EXPORT SOR_SERVICE FixtureCallingBackHandler(void) { return CallsBack; }
SOR_EXPORT SOR_ASYNCFUNC FixtureCallingBackRoutine(void) { return CallsBackQueued; }
