/* Win32 base types, constants and result codes for the POSIX platform layer. */
#ifndef SORVELA_POSIX_TYPES_H
#define SORVELA_POSIX_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#  define SOR_EXTERN_C extern "C"
/* C linkage keeps the function names unmangled, so C and C++ sources link to the same symbols.
   Each opening macro needs its SOR_END_C, which closes the brace in C++ and is empty in C. */
#  define SOR_BEGIN_C extern "C" {
#  define SOR_END_C }
#else
#  define SOR_EXTERN_C
#  define SOR_BEGIN_C
#  define SOR_END_C
#endif

/* Default visibility keeps a function exported even from a library built with -fvisibility=hidden. */
#define SOR_PLATFORM_API SOR_EXTERN_C __attribute__((visibility("default")))

/* Calling conventions have no meaning on x86-64 System V; they are kept so sources match. */
#define WINAPI
#define CALLBACK
#define APIENTRY
#define __stdcall
#define __cdecl

typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
/* Fixed-width types are needed because long is 64 bits on 64-bit Linux, which would change the
   layout of structures with DWORD or LONG fields. */
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef unsigned int UINT;
typedef int INT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef WORD ATOM;

/* Pointer-wide, so a pointer survives the cast to an integer and back; passing it through a DWORD
   would lose its upper half on a 64-bit build. */
typedef uintptr_t ULONG_PTR;
typedef uintptr_t UINT_PTR;
typedef uintptr_t DWORD_PTR;
typedef uintptr_t SIZE_T;
typedef intptr_t LONG_PTR;
typedef intptr_t INT_PTR;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;

typedef char CHAR;
typedef char *LPSTR;
typedef const char *LPCSTR;
#ifdef __cplusplus
/* The element type of u"" literals, so SOR_W text converts to LPCWSTR without a cast. wchar_t
   would not do: it is 32 bits on Linux. */
typedef char16_t WCHAR;
#else
typedef uint_least16_t WCHAR;
#endif
typedef WCHAR *LPWSTR;
typedef const WCHAR *LPCWSTR;

typedef void VOID;
typedef void *PVOID;
typedef void *LPVOID;
typedef const void *LPCVOID;
typedef DWORD *LPDWORD;
typedef DWORD_PTR *PDWORD_PTR;
typedef BOOL *LPBOOL;

typedef void *HANDLE;
typedef HANDLE *PHANDLE;
typedef HANDLE *LPHANDLE;
/* Pointers to distinct incomplete structs let the compiler reject, say, an HMENU passed as an
   HWND; a plain HANDLE, being void *, gives no such check. */
typedef struct HWND__ *HWND;
typedef struct HINSTANCE__ *HINSTANCE;
typedef HINSTANCE HMODULE;
typedef struct HMENU__ *HMENU;
typedef struct HICON__ *HICON;
typedef HICON HCURSOR;
typedef struct HBRUSH__ *HBRUSH;
/* A placeholder signature: cast the pointer to the function's real type before calling it. */
typedef intptr_t (*FARPROC)(void);

#ifndef TRUE
#  define TRUE 1
#endif
#ifndef FALSE
#  define FALSE 0
#endif

/* All bits set, so a test against null does not catch it. */
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)

/* Waits */
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_IO_COMPLETION 0x000000C0u
#define WAIT_TIMEOUT 258u
#define WAIT_FAILED 0xFFFFFFFFu
/* Keeps the wait results apart: with 64 handles, indexes 0 to 63 added to WAIT_OBJECT_0 give 0x00
   to 0x3F, and added to WAIT_ABANDONED_0 give 0x80 to 0xBF, just below WAIT_IO_COMPLETION at 0xC0. */
#define MAXIMUM_WAIT_OBJECTS 64

/* Threads */
#define STILL_ACTIVE 259u
#define CREATE_SUSPENDED 0x00000004u
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000u
#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
/* Far outside the priorities above (-15 to 15), so it cannot be mistaken for one. */
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF

/* Access rights */
#define DELETE 0x00010000u
#define READ_CONTROL 0x00020000u
#define SYNCHRONIZE 0x00100000u
#define STANDARD_RIGHTS_REQUIRED 0x000F0000u
#define THREAD_TERMINATE 0x0001u
#define THREAD_SUSPEND_RESUME 0x0002u
#define THREAD_GET_CONTEXT 0x0008u
#define THREAD_SET_CONTEXT 0x0010u
#define THREAD_SET_INFORMATION 0x0020u
#define THREAD_QUERY_INFORMATION 0x0040u
#define THREAD_SET_LIMITED_INFORMATION 0x0400u
#define THREAD_QUERY_LIMITED_INFORMATION 0x0800u
/* Comes to 0x001FFFFF, which includes each THREAD_ right above. */
#define THREAD_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0xFFFFu)
#define PROCESS_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0xFFFFu)
#define EVENT_MODIFY_STATE 0x0002u
#define EVENT_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x3u)
#define MUTEX_MODIFY_STATE 0x0001u
#define MUTEX_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x1u)
#define DUPLICATE_CLOSE_SOURCE 0x00000001u
#define DUPLICATE_SAME_ACCESS 0x00000002u

/* Error codes (GetLastError) */
#define ERROR_SUCCESS 0u
#define ERROR_INVALID_FUNCTION 1u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_OUTOFMEMORY 14u
#define ERROR_GEN_FAILURE 31u
#define ERROR_NOT_SUPPORTED 50u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_MOD_NOT_FOUND 126u
#define ERROR_PROC_NOT_FOUND 127u
#define ERROR_ALREADY_EXISTS 183u
#define ERROR_NOT_OWNER 288u
#define ERROR_INVALID_WINDOW_HANDLE 1400u
#define ERROR_CLASS_ALREADY_EXISTS 1410u
#define ERROR_CLASS_DOES_NOT_EXIST 1411u
#define ERROR_TIMEOUT 1460u

typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

/* Same layout as on Windows, so plug-ins agree on its size; the fields are ours to use. */
typedef struct _RTL_CRITICAL_SECTION {
  /* On a 64-bit build the fields take 8 + 4 + 4 + 8 + 8 + 8 = 40 bytes, without padding. */
  void *DebugInfo;
  LONG LockCount;
  LONG RecursionCount;
  HANDLE OwningThread;
  HANDLE LockSemaphore;
  ULONG_PTR SpinCount;
} RTL_CRITICAL_SECTION, CRITICAL_SECTION, *PCRITICAL_SECTION, *LPCRITICAL_SECTION;

typedef void(WINAPI *PAPCFUNC)(ULONG_PTR dwParam);

#endif
