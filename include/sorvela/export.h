/*
 * SOR_EXPORT marks a function the host finds by name in a plug-in: the native plug-in's
 * "Load", a module's descriptor. It exports the function also from libraries built with
 * hidden visibility by default (-fvisibility=hidden), which is the recommended build for
 * plug-ins. In C++ the function needs C linkage as well:
 *
 *   extern "C" SOR_EXPORT int WINAPI Load(PLUGINLINK *link);
 *
 * Plain C.
 */
#ifndef SORVELA_EXPORT_H
#define SORVELA_EXPORT_H

#if defined(_WIN32)
#  define SOR_EXPORT __declspec(dllexport)
#else
#  define SOR_EXPORT __attribute__((visibility("default")))
#endif

#endif
