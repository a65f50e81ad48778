/*
 * The plug-in side of the host: the function table every plug-in and module receives, the
 * handler forms of the two registries, and the names of the built-in services and events.
 *
 * Plug-ins never call each other directly. They publish services under text names and call
 * them by name with two pointer-wide arguments, receiving a signed 32-bit result; they create
 * hookable events, subscribe to them, and notify them: subscribers are called in subscription
 * order until one answers non-zero.
 *
 * The main (UI) thread is special. CallServiceSync and NotifyEventHooks made on another thread
 * are carried to the main thread and run there while the caller waits. So never make such a
 * call while the main thread waits for you, or for something you hold (a lock, an event you
 * would set afterwards): both threads would wait for ever. Worker threads that the host should
 * shut down cleanly are started through "Sorvela/Thread/Fork" or "Sorvela/Thread/ForkEx", wait
 * only alertably, and test "Sorvela/SysTerm" after every wait.
 *
 * The native plug-in exports one function, which the host calls once on the main thread with
 * the table's address. The host ignores its result: whatever Load returns, the start goes on.
 * Return 0; a plug-in that cannot work reports why itself (OutputDebugStringA, a message).
 *
 *   SOR_EXPORT int WINAPI Load(PLUGINLINK *link);   (in C++: extern "C" SOR_EXPORT ...)
 *
 * Plain C: usable from C and C++ plug-ins alike.
 */
#ifndef SORVELA_CORE_H
#define SORVELA_CORE_H

#include "export.h"
#include "platform.h"

/* The version of this kit. The function table keeps its layout within a major version; a
 * plug-in that needs something added later tests for it at compile time:
 *
 *   #if !SORVELA_VERSION_AT_LEAST(0, 2, 0)
 *   #  error "needs zephan 0.2 or later"
 *   #endif
 *
 * and at run time, since the host it meets may be older than the kit it was built with: the
 * service "Sorvela/System/GetVersion" answers the running host's SORVELA_VERSION_NUMBER. A host
 * from before the service answers SERVICE_NOT_FOUND, which is negative and so below every
 * version:
 *
 *   if (link->CallService(SORVELA_SVC_GETVERSION, 0, 0) < SORVELA_MAKE_VERSION(0, 1, 0))
 *     ...say that this plug-in needs zephan 0.1 or later, and register nothing...
 */
#define SORVELA_VERSION_MAJOR 0
#define SORVELA_VERSION_MINOR 1
#define SORVELA_VERSION_PATCH 0
#define SORVELA_VERSION_AT_LEAST(major, minor, patch) \
  (SORVELA_VERSION_MAJOR > (major) ||                 \
   (SORVELA_VERSION_MAJOR == (major) &&               \
    (SORVELA_VERSION_MINOR > (minor) || (SORVELA_VERSION_MINOR == (minor) && SORVELA_VERSION_PATCH >= (patch)))))
/* A version as one number that orders like the version: each part from 0 to 255. */
#define SORVELA_MAKE_VERSION(major, minor, patch) (((major) << 16) | ((minor) << 8) | (patch))
#define SORVELA_VERSION_NUMBER SORVELA_MAKE_VERSION(SORVELA_VERSION_MAJOR, SORVELA_VERSION_MINOR, SORVELA_VERSION_PATCH)

#ifdef __cplusplus
extern "C" {
#endif

/* Handles. A service handle is the hash of the service's name (0 for the empty name, so a
 * successful creation can return null); an event handle is the address of the event's record;
 * a hook handle holds the event's id in bits 16 to 31 and the slot number in bits 0 to 15. */
typedef void *HSERVICE;
typedef void *HHOOKEVENT;
typedef void *HHOOKSUB;

/* Result of CallService and CallServiceSync when no service has the name. */
#define SERVICE_NOT_FOUND ((int)0x80000000)

/* Service handler forms: plain, bound parameter, bound object, bound object and parameter. */
typedef int (*SOR_SERVICE)(WPARAM wParam, LPARAM lParam);
typedef int (*SOR_SERVICEPARAM)(WPARAM wParam, LPARAM lParam, LPARAM param);
typedef int (*SOR_SERVICEOBJ)(void *object, INT_PTR wParam, LPARAM lParam);
typedef int (*SOR_SERVICEOBJPARAM)(void *object, WPARAM wParam, LPARAM lParam, LPARAM param);

/* Event subscriber forms; the fifth form is a window and a message number. */
typedef int (*SOR_HOOK)(WPARAM wParam, LPARAM lParam);
typedef int (*SOR_HOOKPARAM)(WPARAM wParam, LPARAM lParam, LPARAM param);
typedef int (*SOR_HOOKOBJ)(void *object, WPARAM wParam, LPARAM lParam);
typedef int (*SOR_HOOKOBJPARAM)(void *object, WPARAM wParam, LPARAM lParam, LPARAM param);

/* A function queued to the main thread by CallFunctionAsync (the form of an APC routine). */
typedef void(WINAPI *SOR_ASYNCFUNC)(void *arg);

/* The function table: SORVELA_PLUGINLINK_SLOTS pointer-sized slots in a fixed order shared
 * with separately built plug-ins. Slots 16 and 17 are empty; slot 7 holds the same function as
 * slot 6. */
#define SORVELA_PLUGINLINK_SLOTS 23
/* clang-format off */
typedef struct PLUGINLINK {
  HHOOKEVENT (*CreateHookableEvent)(const char *name);                                     /* 0 */
  int (*DestroyHookableEvent)(HHOOKEVENT hEvent);                                          /* 1 */
  int (*NotifyEventHooks)(HHOOKEVENT hEvent, WPARAM wParam, LPARAM lParam);                /* 2 */
  HHOOKSUB (*HookEvent)(const char *name, SOR_HOOK hookProc);                              /* 3 */
  HHOOKSUB (*HookEventMessage)(const char *name, HWND hwnd, UINT message);                 /* 4 */
  int (*UnhookEvent)(HHOOKSUB hHook);                                                      /* 5 */
  HSERVICE (*CreateServiceFunction)(const char *name, SOR_SERVICE serviceProc);            /* 6 */
  HSERVICE (*CreateServiceFunction2)(const char *name, SOR_SERVICE serviceProc);           /* 7 */
  int (*DestroyServiceFunction)(HSERVICE hService);                                        /* 8 */
  int (*CallService)(const char *name, WPARAM wParam, LPARAM lParam);                      /* 9 */
  int (*ServiceExists)(const char *name);                                                  /* 10 */
  int (*CallServiceSync)(const char *name, WPARAM wParam, LPARAM lParam);                  /* 11 */
  int (*CallFunctionAsync)(SOR_ASYNCFUNC func, void *arg);                                 /* 12 */
  int (*SetHookDefaultForHookableEvent)(HHOOKEVENT hEvent, SOR_HOOK pfnHook);              /* 13 */
  HSERVICE (*CreateServiceFunctionParam)(const char *name, SOR_SERVICEPARAM serviceProc,
                                         LPARAM lParam);                                   /* 14 */
  int (*CallHookSubscribers)(HHOOKEVENT hEvent, WPARAM wParam, LPARAM lParam);             /* 15 */
  void *reserved16;                                                                        /* 16 */
  void *reserved17;                                                                        /* 17 */
  HHOOKSUB (*HookEventParam)(const char *name, SOR_HOOKPARAM hookProc, LPARAM lParam);     /* 18 */
  HHOOKSUB (*HookEventObj)(const char *name, SOR_HOOKOBJ hookProc, void *object);          /* 19 */
  HHOOKSUB (*HookEventObjParam)(const char *name, SOR_HOOKOBJPARAM hookProc, void *object,
                                LPARAM lParam);                                            /* 20 */
  HSERVICE (*CreateServiceFunctionObj)(const char *name, SOR_SERVICEOBJ serviceProc,
                                       void *object);                                      /* 21 */
  HSERVICE (*CreateServiceFunctionObjParam)(const char *name, SOR_SERVICEOBJPARAM serviceProc,
                                            void *object, LPARAM lParam);                  /* 22 */
} PLUGINLINK;
/* clang-format on */

/* Thread functions for "Sorvela/Thread/Fork" (plain) and "Sorvela/Thread/ForkEx" (extended:
 * called with (owner, arg) when an owner is given, else with (arg); returns the exit code). */
typedef void(__cdecl *SOR_THREADFUNC)(void *arg);
typedef unsigned(__stdcall *SOR_THREADFUNCEX)(void *arg);
typedef unsigned(__stdcall *SOR_THREADFUNCOWNER)(void *owner, void *arg);

/* The request of "Sorvela/Thread/ForkEx", passed by address in lParam; owner in wParam. */
typedef struct FORK_THREADEX_PARAMS {
  SOR_THREADFUNCEX threadcode;
  unsigned stacksize; /* 0: the platform's default */
  void *arg;
  unsigned *thraddr; /* receives the new thread's id, or null */
} FORK_THREADEX_PARAMS;

/* Built-in events */
#define SORVELA_EV_MODULESLOADED "Sorvela/System/ModulesLoaded"
#define SORVELA_EV_MODULESLOADED2 "Sorvela/System/ModulesLoaded2"
#define SORVELA_EV_CMDLINEARGSAPPLY "Sorvela/System/CmdLineArgsApply"
#define SORVELA_EV_OKTOEXIT "Sorvela/System/OkToExitEvent"

/* Built-in services */
#define SORVELA_SVC_FORK "Sorvela/Thread/Fork"                 /* wParam SOR_THREADFUNC, lParam arg */
#define SORVELA_SVC_FORKEX "Sorvela/Thread/ForkEx"             /* wParam owner, lParam FORK_THREADEX_PARAMS* */
#define SORVELA_SVC_PUSH "Sorvela/Thread/Push"                 /* register the calling thread */
#define SORVELA_SVC_POP "Sorvela/Thread/Pop"                   /* deregister the calling thread */
#define SORVELA_SVC_SYSTERM "Sorvela/SysTerm"                  /* 1 once shutdown has begun */
#define SORVELA_SVC_OKTOEXIT "Sorvela/System/OkToExit"         /* 1 when no subscriber objects */
#define SORVELA_SVC_WAITONHANDLE "Sorvela/System/WaitOnHandle" /* wParam handle, lParam service name */
#define SORVELA_SVC_REMOVEWAIT "Sorvela/System/RemoveWait"     /* wParam handle */
#define SORVELA_SVC_GETVERSION "Sorvela/System/GetVersion"     /* the host's SORVELA_VERSION_NUMBER */

#ifdef __cplusplus
}
#endif

#endif
