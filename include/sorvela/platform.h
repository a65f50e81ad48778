/*
 * The one header through which the host, its plug-ins and its tests reach the platform.
 *
 * On Windows this is the real Win32 API. On Linux it is our own layer, libsorvela_platform,
 * which implements the Win32 subset the host uses under the same names, signatures, constants
 * and result codes, so that code written for one builds unchanged for the other. Types keep
 * their Windows widths: DWORD and LONG are 32 bits, WCHAR is a 16-bit UTF-16 unit, WPARAM,
 * LPARAM, ULONG_PTR and handles are pointer-wide.
 */
#ifndef SORVELA_PLATFORM_H
#define SORVELA_PLATFORM_H

#if defined(_WIN32)
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  include <windows.h>
#  include <psapi.h>
#  include <process.h>
#  define SOR_W(s) L##s
#else
#  include "posix/types.h"
#  include "posix/kernel.h"
#  include "posix/user.h"
#  include "posix/gdi.h"
#  define SOR_W(s) u##s
#endif

#endif
