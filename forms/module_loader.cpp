/*
 * Turns a library file into a checked descriptor and answers lookups by name from it. Module::Load
 * opens the file, calls its descriptor export, and checks the layout version and the pointers
 * before it stores a record. FindClass then hands out class records that point into the same
 * descriptor, and Invoke and ReadField scan that class's tables. The records hold raw pointers
 * into the library's memory, which stay good because libraries are kept loaded. NativeLibrary
 * shares only the opening step and hands out bare export addresses.
 */
#include "module_loader.h"

#include "module_library.h"

#include <array>
#include <cstring>

namespace sorvela::forms {

struct Module::Record {
  std::string path;
  const SOR_MODULE_DESCRIPTOR *descriptor;
};

// Holds its own copies of path and name, and cls points into the library rather than into
// Module::Record, so a ModuleClass goes on working after its Module is loaded anew or destroyed.
struct ModuleClass::Record {
  std::string path;
  std::string name;
  const SOR_MODULE_CLASS *cls;
};

namespace {

ModuleStatus Failure(ModuleError error, std::string description) { return {error, std::move(description)}; }

std::string Quoted(const std::string &text) { return "\"" + text + "\""; }

// The pointers of a descriptor from outside are checked before they are followed.
bool WellFormed(const SOR_MODULE_DESCRIPTOR &descriptor) {
  // A null table is fine as long as its count is 0; a classCount of 2 with no table is refused.
  if (descriptor.classCount != 0 && descriptor.classes == nullptr) return false;
  for (size_t i = 0; i < descriptor.classCount; ++i) {
    const SOR_MODULE_CLASS &cls = descriptor.classes[i];
    if (cls.name == nullptr || (cls.methodCount != 0 && cls.methods == nullptr) ||
        (cls.fieldCount != 0 && cls.fields == nullptr))
      return false;
    // Invoke and ReadField later use these names and function pointers without a null check, so
    // one bad entry refuses the whole module.
    for (size_t m = 0; m < cls.methodCount; ++m)
      if (cls.methods[m].name == nullptr || cls.methods[m].invoke == nullptr) return false;
    for (size_t f = 0; f < cls.fieldCount; ++f)
      if (cls.fields[f].name == nullptr || cls.fields[f].read == nullptr) return false;
  }
  return true;
}

// The library at path, or the failure to open it, described with the full path.
ModuleStatus Open(const std::string &path, void **handle) {
  const OpenedLibrary opened = OpenLibrary(path);
  *handle = opened.handle;
  switch (opened.error) {
    case ModuleError::FileNotFound:
      return Failure(opened.error, "File not found: " + path);
    case ModuleError::NotLoadable:
      return Failure(opened.error, "Could not load " + path + ": " + opened.reason);
    default:
      return {};
  }
}

}  // namespace

ModuleStatus NativeLibrary::Load(const std::string &path, NativeLibrary *library) {
  library->handle_ = nullptr;
  return Open(path, &library->handle_);
}

void *NativeLibrary::Export(const char *name) const {
  return handle_ != nullptr ? LibraryExport(handle_, name) : nullptr;
}

ModuleStatus Module::Load(const std::string &path, Module *module) {
  // Dropped before any step can fail, so a failed load does not leave the earlier module in place.
  module->record_.reset();
  void *handle = nullptr;
  if (ModuleStatus opened = Open(path, &handle); !opened.ok()) return opened;
  const auto entry = reinterpret_cast<SOR_MODULE_DESCRIPTOR_FUNC>(LibraryExport(handle, SOR_MODULE_DESCRIPTOR_ENTRY));
  if (entry == nullptr)
    return Failure(ModuleError::NotAModule,
                   path + " is not a module: it has no " SOR_MODULE_DESCRIPTOR_ENTRY " export");
  const SOR_MODULE_DESCRIPTOR *descriptor = entry();
  if (descriptor == nullptr)
    return Failure(ModuleError::NotAModule,
                   path + " is not a module: its " SOR_MODULE_DESCRIPTOR_ENTRY " returned nothing");
  // Compared before any other field is read, since a descriptor of another layout may hold
  // different things in those places.
  if (descriptor->layoutVersion != SOR_MODULE_LAYOUT_VERSION)
    return Failure(ModuleError::WrongVersion,
                   path + " was built for module layout version " + std::to_string(descriptor->layoutVersion) +
                       "; this host needs version " + std::to_string(SOR_MODULE_LAYOUT_VERSION));
  if (!WellFormed(*descriptor))
    return Failure(ModuleError::NotAModule, path + " is not a module: its descriptor is malformed");
  module->record_ = std::make_shared<const Record>(Record{path, descriptor});
  return {};
}

const std::string &Module::Path() const {
  // The result is a reference, so the empty case needs a string that outlives the call.
  static const std::string none;
  return record_ ? record_->path : none;
}

ModuleStatus Module::FindClass(const std::string &name, ModuleClass *cls) const {
  cls->record_.reset();
  if (!record_)
    return Failure(ModuleError::NoSuchClass, "No module is loaded to look up class " + Quoted(name) + " in");
  const SOR_MODULE_DESCRIPTOR &descriptor = *record_->descriptor;
  for (size_t i = 0; i < descriptor.classCount; ++i) {
    // Names match exactly, case included, and the first of two equal names wins.
    if (name == descriptor.classes[i].name) {
      cls->record_ =
          std::make_shared<const ModuleClass::Record>(ModuleClass::Record{record_->path, name, &descriptor.classes[i]});
      return {};
    }
  }
  return Failure(ModuleError::NoSuchClass, record_->path + " has no class " + Quoted(name));
}

const std::string &ModuleClass::Name() const {
  static const std::string none;
  return record_ ? record_->name : none;
}

ModuleStatus ModuleClass::Invoke(const std::string &method, const std::vector<std::intptr_t> &args) const {
  if (!record_) return Failure(ModuleError::NoSuchClass, "No class to call " + Quoted(method) + " on");
  const SOR_MODULE_CLASS &cls = *record_->cls;
  const std::string where = " in " + record_->path;
  const std::string qualified = record_->name + "." + method;
  for (size_t i = 0; i < cls.methodCount; ++i) {
    const SOR_MODULE_METHOD &entry = cls.methods[i];
    if (method != entry.name) continue;
    // The first entry with this name decides: a later one with the same name and another count is
    // not tried. An entry that takes 2 arguments, called with 3, fails here before the module's
    // code runs.
    if (entry.argCount != args.size())
      return Failure(ModuleError::ArgumentCount, "Method " + Quoted(qualified) + where + " takes " +
                                                     std::to_string(entry.argCount) + " argument(s), not " +
                                                     std::to_string(args.size()));
    // Zeroed, so a method that fails without writing a text yields an empty one instead of
    // leftover bytes.
    std::array<char, 1024> error{};
    if (entry.invoke(args.data(), error.data(), error.size()) != 0) {
      error.back() = '\0';  // the module's text is not trusted to be terminated
      return Failure(ModuleError::FailedInside, "Method " + Quoted(qualified) + where + " failed: " + error.data());
    }
    return {};
  }
  return Failure(ModuleError::NoSuchMethod,
                 "Class " + Quoted(record_->name) + where + " has no public static method " + Quoted(method));
}

ModuleStatus ModuleClass::ReadField(const std::string &field, FieldValue *value) const {
  *value = {};
  if (!record_) return Failure(ModuleError::NoSuchClass, "No class to read " + Quoted(field) + " from");
  const SOR_MODULE_CLASS &cls = *record_->cls;
  for (size_t i = 0; i < cls.fieldCount; ++i) {
    if (field != cls.fields[i].name) continue;
    const SOR_FIELD_VALUE read = cls.fields[i].read();
    // An empty field is a success, not an error, and a form field holding null counts as empty:
    // value keeps the defaults set above, so AsForm() gives null.
    if (read.kind == SOR_FIELD_EMPTY || (read.kind == SOR_FIELD_FORM && read.value == nullptr)) return {};
    // A kind this host does not know still holds something, just not a form.
    value->kind = read.kind == SOR_FIELD_FORM ? SOR_FIELD_FORM : SOR_FIELD_OTHER;
    // Passed on for other kinds too; AsForm() looks at kind first, so such a pointer is not taken
    // for a form.
    value->value = read.value;
    return {};
  }
  return Failure(ModuleError::NoSuchField, "Class " + Quoted(record_->name) + " in " + record_->path +
                                               " has no public static field " + Quoted(field));
}

}  // namespace sorvela::forms
