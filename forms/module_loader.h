// The module loader: loads a module file by full path and finds its classes, static methods
// and static fields by name (see <sorvela/module.h> for the module side). Every failure comes
// back as a ModuleStatus with a distinct error and a description that names the file; nothing
// throws. Modules are never unloaded.
#pragma once

#include <sorvela/module.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sorvela::forms {

class Form;

enum class ModuleError {
  None,
  FileNotFound,  // no file at the path
  NotLoadable,   // the file exists but the system loader refused it (its reason is given)
  NotAModule,    // loaded, but has no module descriptor export
  WrongVersion,  // built for another module layout version; nothing in it was called
  NoSuchClass,
  NoSuchMethod,
  NoSuchField,
  ArgumentCount,  // the method exists but takes another number of arguments
  FailedInside,   // the method raised a failure; the description carries its text
};

struct ModuleStatus {
  ModuleError error = ModuleError::None;
  std::string description;
  bool ok() const { return error == ModuleError::None; }
};

struct FieldValue {
  SOR_FIELD_KIND kind = SOR_FIELD_EMPTY;
  const void *value = nullptr;
  // The form held, or null when the field is empty or holds something else.
  Form *AsForm() const {
    return kind == SOR_FIELD_FORM ? const_cast<Form *>(static_cast<const Form *>(value)) : nullptr;
  }
};

class Module;

class ModuleClass {
 public:
  ModuleClass() = default;
  const std::string &Name() const;

  // Looks up the public static method by name and runs it with args.
  ModuleStatus Invoke(const std::string &method, const std::vector<std::intptr_t> &args = {}) const;
  // Looks up the public static field by name and reads it.
  ModuleStatus ReadField(const std::string &field, FieldValue *value) const;

 private:
  friend class Module;
  struct Record;
  std::shared_ptr<const Record> record_;
};

// A plain native library with C exports (the telephony plug-in is one), loaded by full path.
// A failure is FileNotFound or NotLoadable, described with the full path and the system
// loader's own words (dlerror() on Linux, FormatMessage on Windows). Never unloaded.
class NativeLibrary {
 public:
  NativeLibrary() = default;
  static ModuleStatus Load(const std::string &path, NativeLibrary *library);
  bool IsLoaded() const { return handle_ != nullptr; }
  // The export's address, or null.
  void *Export(const char *name) const;

 private:
  void *handle_ = nullptr;
};

class Module {
 public:
  Module() = default;
  // Loads the module file at path (full path). On failure *module is left empty.
  static ModuleStatus Load(const std::string &path, Module *module);

  bool IsLoaded() const { return record_ != nullptr; }
  const std::string &Path() const;
  ModuleStatus FindClass(const std::string &name, ModuleClass *cls) const;

 private:
  struct Record;
  std::shared_ptr<const Record> record_;
};

}  // namespace sorvela::forms
