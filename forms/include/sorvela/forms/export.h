// Marks what the forms library exports; modules and the shell link it as a shared library.
#pragma once

#if defined(_WIN32)
#  if defined(SORVELA_FORMS_BUILD)
#    define SORVELA_FORMS_API __declspec(dllexport)
#  else
#    define SORVELA_FORMS_API __declspec(dllimport)
#  endif
#else
#  define SORVELA_FORMS_API __attribute__((visibility("default")))
#endif
