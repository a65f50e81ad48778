// Clang's thread-safety analysis (-Wthread-safety): which lock guards what, and which functions
// need or take which lock, checked at compile time. Other compilers see nothing.
//
//   extern CoreLock csHooks;
//   extern int hookId GUARDED_BY(csHooks);        // read or written only under csHooks
//   void PoolIfIdle(THook *hook) REQUIRES(csHooks);  // called only under it
//   int CallService(...) EXCLUDES(csServices);    // never under it: it runs plug-in code
#ifndef SORVELA_SUPPORT_THREAD_SAFETY_H
#define SORVELA_SUPPORT_THREAD_SAFETY_H

#if defined(__clang__)
#  define SOR_THREAD_ANNOTATION(x) __attribute__((x))
#else
#  define SOR_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) SOR_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY SOR_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) SOR_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) SOR_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) SOR_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) SOR_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) SOR_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) SOR_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) SOR_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS SOR_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif
