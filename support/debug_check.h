// Rules that only a run can check (which thread may call a function, the order of locks, a
// handle's generation), checked in debug builds: a broken rule stops the program at once with
// a line naming the rule. Release builds (NDEBUG) check nothing and pay nothing.
//
//   DEBUG_CHECK(IsMainThread(), "main thread only: the idle pass");
#ifndef SORVELA_SUPPORT_DEBUG_CHECK_H
#define SORVELA_SUPPORT_DEBUG_CHECK_H

#ifdef NDEBUG
#  define DEBUG_CHECK(condition, rule) static_cast<void>(0)
#else
#  define DEBUG_CHECK(condition, rule) ((condition) ? static_cast<void>(0) : BrokenRule(rule, __FILE__, __LINE__))
#endif

// Says "broken rule: <rule> (<file>:<line>)" on the debug channel and on standard error, then
// aborts.
[[noreturn]] void BrokenRule(const char *rule, const char *file, int line);

#endif
