/*
 * Writing a module: the classes, static methods and static fields the host finds by name.
 *
 * A module is a shared library (it keeps its ".dll" name on every platform) that describes its
 * classes through one exported C function, SorvelaModuleDescriptor, returning a descriptor
 * that starts with the layout version below. The host reads that version first and refuses a
 * module built for another one before it calls anything else in it. In C++ the whole
 * description is one registration line:
 *
 *   struct Loader {
 *     static void mInitializePluginLink(intptr_t link) { pluginLink = (PLUGINLINK *)link; }
 *     static void mLoad() { ... }
 *   };
 *   SOR_MODULE(sorvela::module::Class("Loader",
 *                  {sorvela::module::Method<&Loader::mInitializePluginLink>("mInitializePluginLink"),
 *                   sorvela::module::Method<&Loader::mLoad>("mLoad")}));
 *
 * The main-window module adds the class "SorvelaShellPanel.SShellPanel" with the field
 * sorvela::module::Field<&SShellPanel::objectSShellPanel>("objectSShellPanel"), a static
 * `sorvela::forms::Form *` that holds the main window once mLoad has run.
 *
 * What may not be done:
 *  - No exception may leave a method: the glue below catches every one and hands the host its
 *    what() text, which the host shows. A C module does the same by hand (return non-zero and
 *    fill the error buffer).
 *  - Method arguments are pointer-sized integers (or pointers); nothing else crosses.
 *  - The descriptor and everything it points to must live as long as the process: modules are
 *    never unloaded.
 *  - The host calls methods on its main thread; a method must not block waiting for another
 *    thread that needs the main thread.
 */
#ifndef SORVELA_MODULE_H
#define SORVELA_MODULE_H

#include "export.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Bumped whenever a structure below changes shape. */
#define SOR_MODULE_LAYOUT_VERSION 1u

/* Name of the one export every module has. */
#define SOR_MODULE_DESCRIPTOR_ENTRY "SorvelaModuleDescriptor"

/* What a static field holds, so the host can tell a form from anything else. */
typedef enum SOR_FIELD_KIND {
  SOR_FIELD_EMPTY = 0, /* a null pointer */
  SOR_FIELD_FORM = 1,  /* a sorvela::forms::Form * */
  SOR_FIELD_OTHER = 2  /* a value of any other type */
} SOR_FIELD_KIND;

typedef struct SOR_FIELD_VALUE {
  uint32_t kind;     /* SOR_FIELD_KIND */
  const void *value; /* the pointer held (SOR_FIELD_FORM), or the field's address (OTHER) */
} SOR_FIELD_VALUE;

/* Runs a static method with exactly argCount arguments. Returns 0 when it completed; otherwise
 * non-zero with a zero-terminated description in error (at most errorSize bytes). */
typedef int (*SOR_METHOD_INVOKE)(const intptr_t *args, char *error, size_t errorSize);
typedef SOR_FIELD_VALUE (*SOR_FIELD_READ)(void);

typedef struct SOR_MODULE_METHOD {
  const char *name;
  uint32_t argCount;
  SOR_METHOD_INVOKE invoke;
} SOR_MODULE_METHOD;

typedef struct SOR_MODULE_FIELD {
  const char *name;
  SOR_FIELD_READ read;
} SOR_MODULE_FIELD;

typedef struct SOR_MODULE_CLASS {
  const char *name; /* with its namespace, dot-separated: "SorvelaShellPanel.SShellPanel" */
  const SOR_MODULE_METHOD *methods;
  size_t methodCount;
  const SOR_MODULE_FIELD *fields;
  size_t fieldCount;
} SOR_MODULE_CLASS;

/* layoutVersion stays the first member in every version, so any host can read it. */
typedef struct SOR_MODULE_DESCRIPTOR {
  uint32_t layoutVersion;
  const SOR_MODULE_CLASS *classes;
  size_t classCount;
} SOR_MODULE_DESCRIPTOR;

typedef const SOR_MODULE_DESCRIPTOR *(*SOR_MODULE_DESCRIPTOR_FUNC)(void);

/* The descriptor's export; a module written in C marks its SorvelaModuleDescriptor with it. */
#define SOR_MODULE_EXPORT SOR_EXPORT

#ifdef __cplusplus
}

/* The C++ helpers below use C++17 (auto template parameters, if constexpr). */
#  if defined(_MSVC_LANG)
#    define SOR_MODULE_CPLUSPLUS _MSVC_LANG
#  else
#    define SOR_MODULE_CPLUSPLUS __cplusplus
#  endif
#  if SOR_MODULE_CPLUSPLUS < 201703L
#    error "<sorvela/module.h> needs C++17 or later: compile the module with -std=c++17 (or cxx_std_17 in CMake)"
/* Keeps the registration line from burying the message above under errors of its own. */
#    define SOR_MODULE(...)
#  else

#    include <cstring>
#    include <exception>
#    include <initializer_list>
#    include <type_traits>
#    include <utility>
#    include <vector>

namespace sorvela::forms {
class Form;
}

namespace sorvela::module {

namespace detail {

inline void CopyDescription(const char *text, char *error, size_t errorSize) {
  if (errorSize == 0) return;
  std::strncpy(error, text, errorSize - 1);
  error[errorSize - 1] = '\0';
}

template <class T>
T FromArgument(intptr_t value) {
  static_assert(std::is_integral_v<T> || std::is_pointer_v<T>,
                "module method arguments are pointer-sized integers or pointers");
  if constexpr (std::is_pointer_v<T>)
    return reinterpret_cast<T>(value);
  else
    return static_cast<T>(value);
}

template <auto F, class... A, size_t... I>
int InvokeWith(const intptr_t *args, char *error, size_t errorSize, std::index_sequence<I...>) {
  try {
    F(FromArgument<A>(args[I])...);
    return 0;
  } catch (const std::exception &e) {
    CopyDescription(e.what(), error, errorSize);
  } catch (...) {
    CopyDescription("unknown exception", error, errorSize);
  }
  return 1;
}

template <auto F, class Signature>
struct MethodGlue;

template <auto F, class R, class... A>
struct MethodGlue<F, R (*)(A...)> {
  static constexpr uint32_t kArgCount = sizeof...(A);
  static int Invoke(const intptr_t *args, char *error, size_t errorSize) {
    return InvokeWith<F, A...>(args, error, errorSize, std::index_sequence_for<A...>{});
  }
};

template <auto F, class R, class... A>
struct MethodGlue<F, R (*)(A...) noexcept> : MethodGlue<F, R (*)(A...)> {};

template <auto *P>
SOR_FIELD_VALUE ReadField() {
  using T = std::remove_cv_t<std::remove_reference_t<decltype(*P)> >;
  if constexpr (std::is_pointer_v<T>) {
    if (*P == nullptr) return {SOR_FIELD_EMPTY, nullptr};
    if constexpr (std::is_base_of_v<forms::Form, std::remove_cv_t<std::remove_pointer_t<T> > >)
      return {SOR_FIELD_FORM, static_cast<const forms::Form *>(*P)};
  }
  return {SOR_FIELD_OTHER, P};
}

}  // namespace detail

// A static method found by name; F is a function or static member function.
template <auto F>
constexpr SOR_MODULE_METHOD Method(const char *name) {
  using Glue = detail::MethodGlue<F, decltype(F)>;
  return {name, Glue::kArgCount, &Glue::Invoke};
}

// A static field found by name; P is the address of a static member or global.
template <auto *P>
constexpr SOR_MODULE_FIELD Field(const char *name) {
  return {name, &detail::ReadField<P>};
}

// One class of the module. Copies the lists, so the arguments may be temporaries.
struct Class {
  Class(const char *className, std::initializer_list<SOR_MODULE_METHOD> classMethods,
        std::initializer_list<SOR_MODULE_FIELD> classFields = {})
      : name(className), methods(classMethods), fields(classFields) {}
  const char *name;
  std::vector<SOR_MODULE_METHOD> methods;
  std::vector<SOR_MODULE_FIELD> fields;
};

// Holds a module's classes and the C descriptor that points into them.
class Description {
 public:
  Description(std::initializer_list<Class> classes) : classes_(classes) {
    for (const Class &c : classes_)
      records_.push_back({c.name, c.methods.data(), c.methods.size(), c.fields.data(), c.fields.size()});
    descriptor_ = {SOR_MODULE_LAYOUT_VERSION, records_.data(), records_.size()};
  }
  Description(const Description &) = delete;
  Description &operator=(const Description &) = delete;
  const SOR_MODULE_DESCRIPTOR *get() const { return &descriptor_; }

 private:
  std::vector<Class> classes_;
  std::vector<SOR_MODULE_CLASS> records_;
  SOR_MODULE_DESCRIPTOR descriptor_{};
};

}  // namespace sorvela::module

/* The one registration line of a C++ module: SOR_MODULE(Class(...), Class(...)). The
 * description is built on the first call, so no static-initialisation order matters. */
#    define SOR_MODULE(...)                                                                     \
      extern "C" SOR_MODULE_EXPORT const SOR_MODULE_DESCRIPTOR *SorvelaModuleDescriptor(void) { \
        static const ::sorvela::module::Description description{__VA_ARGS__};                   \
        return description.get();                                                               \
      }

#  endif /* C++17 */
#endif   /* __cplusplus */

#endif
