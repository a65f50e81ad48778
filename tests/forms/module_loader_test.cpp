/*
 * Loads fixture libraries through Module and checks what comes back from the steps Load,
 * FindClass, then Invoke or ReadField. A table of failing cases goes through LoadAndUse, which
 * stops at the first failure, so each case pins one error code and parts of its description. The
 * other tests take the successful path: arguments reach the methods, state stays in the module
 * between loads of the same file, and fields report whether they hold a form.
 */
#include "fixture_path.h"

#include <sorvela/forms/form.h>
#include "forms/module_loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace sorvela::forms {
namespace {

namespace fs = std::filesystem;

// A file that exists but is no library, so that its failure can be told from a missing file. The
// stream is a temporary, closed at the end of its statement, so the text is written out before the
// path is used.
std::string GarbageModule() {
  const fs::path path = fs::temp_directory_path() / "sorvela-forms-garbage.dll";
  std::ofstream(path, std::ios::binary) << "this is not a library";
  return path.string();
}

// One way to fail: the file, class and member to ask for, and the error expected. With method set,
// field is not looked at; args serve only method.
struct LookupCase {
  const char *name;
  std::string file;
  const char *cls;
  const char *method;  // nullptr: read `field` instead
  const char *field;
  std::vector<std::intptr_t> args;
  ModuleError expected;
  std::vector<std::string> described;  // each must appear in the description
};

// Runs load, class lookup and member use in order and returns the first failure.
ModuleStatus LoadAndUse(const LookupCase &c) {
  Module module;
  ModuleStatus status = Module::Load(c.file, &module);
  if (!status.ok()) {
    // A failed load must leave the module unloaded, not half set up.
    EXPECT_FALSE(module.IsLoaded());
    return status;
  }
  ModuleClass cls;
  status = module.FindClass(c.cls, &cls);
  if (!status.ok()) return status;
  if (c.method != nullptr) return cls.Invoke(c.method, c.args);
  FieldValue value;
  return cls.ReadField(c.field, &value);
}

TEST(ModuleLoader, EachFailureIsDistinctAndNamesTheFile) {
  const std::string good = FixturePath(FIXTURE_MODULE);
  const std::string plain = FixturePath(FIXTURE_PLAIN_LIBRARY);
  const std::string otherVersion = FixturePath(FIXTURE_WRONG_VERSION);
  const std::string missing = (fs::temp_directory_path() / "sorvela-forms-missing" / "Chat.dll").string();
  const std::string garbage = GarbageModule();
  const std::vector<LookupCase> cases = {
      {"missing file", missing, "Loader", "mLoad", nullptr, {}, ModuleError::FileNotFound, {missing}},
      {"not loadable", garbage, "Loader", "mLoad", nullptr, {}, ModuleError::NotLoadable, {garbage + ": "}},
      {"no descriptor",
       plain,
       "Loader",
       "mLoad",
       nullptr,
       {},
       ModuleError::NotAModule,
       {plain, "SorvelaModuleDescriptor"}},
      {"wrong version",
       otherVersion,
       "Loader",
       "mLoad",
       nullptr,
       {},
       ModuleError::WrongVersion,
       {otherVersion, "version " + std::to_string(SOR_MODULE_LAYOUT_VERSION + 1),
        "version " + std::to_string(SOR_MODULE_LAYOUT_VERSION)}},
      {"no class",
       good,
       "SorvelaShellPanel.SShellPanel",
       "mLoad",
       nullptr,
       {},
       ModuleError::NoSuchClass,
       {good, "\"SorvelaShellPanel.SShellPanel\""}},
      {"class names are exact", good, "loader", "mLoad", nullptr, {}, ModuleError::NoSuchClass, {good}},
      {"no method", good, "Loader", "mUnload", nullptr, {}, ModuleError::NoSuchMethod, {good, "\"mUnload\""}},
      {"a field is no method", good, "Fixture.Fields", "objectForm", nullptr, {}, ModuleError::NoSuchMethod, {good}},
      {"no field",
       good,
       "Fixture.Fields",
       nullptr,
       "objectSShellPanel",
       {},
       ModuleError::NoSuchField,
       {good, "\"objectSShellPanel\""}},
      {"too many arguments", good, "Loader", "mLoad", nullptr, {1}, ModuleError::ArgumentCount, {good, "mLoad"}},
      {"too few arguments", good, "Loader", "mInitializePluginLink", nullptr, {}, ModuleError::ArgumentCount, {good}},
      {"exception inside",
       good,
       "Loader",
       "mFail",
       nullptr,
       {},
       ModuleError::FailedInside,
       {good, "Loader.mFail", "the fixture failed on purpose"}},
      {"non-standard exception inside",
       good,
       "Loader",
       "mFailOddly",
       nullptr,
       {},
       ModuleError::FailedInside,
       {good, "unknown exception"}},
  };
  // Parts are searched for, not the whole text, so the wording may change but the file's path must
  // stay in every description. The wrong-version case wants both numbers, the library's and the
  // expected one.
  for (const LookupCase &c : cases) {
    SCOPED_TRACE(c.name);
    const ModuleStatus status = LoadAndUse(c);
    EXPECT_EQ(status.error, c.expected);
    for (const std::string &part : c.described)
      EXPECT_NE(status.description.find(part), std::string::npos) << status.description;
  }
}

TEST(ModuleLoader, MethodsReceiveTheirArgumentsAndTheModuleKeepsItsState) {
  Module module;
  ASSERT_TRUE(Module::Load(FixturePath(FIXTURE_MODULE), &module).ok());
  ModuleClass loader;
  ASSERT_TRUE(module.FindClass("Loader", &loader).ok());
  int marker = 0;
  // The address of a local is a value the module would not hold by chance, so finding it again in
  // the report shows that it was passed on.
  const auto link = reinterpret_cast<std::intptr_t>(&marker);
  EXPECT_TRUE(loader.Invoke("mInitializePluginLink", {link}).ok());
  EXPECT_TRUE(loader.Invoke("mLoad").ok());
  EXPECT_TRUE(loader.Invoke("mLoad").ok());

  // Loading the same file again reaches the same module, not a fresh copy.
  Module again;
  ASSERT_TRUE(Module::Load(FixturePath(FIXTURE_MODULE), &again).ok());
  ModuleClass probe;
  ASSERT_TRUE(again.FindClass("Fixture.Probe", &probe).ok());
  std::intptr_t receivedLink = 0;
  int loads = 0;
  // mReport writes through the two addresses, passed as integers because arguments travel as
  // std::intptr_t, so both locals must outlive the call. The link and the two mLoad calls went in
  // through the first Module and are read back through the second.
  ASSERT_TRUE(
      probe.Invoke("mReport", {reinterpret_cast<std::intptr_t>(&receivedLink), reinterpret_cast<std::intptr_t>(&loads)})
          .ok());
  EXPECT_EQ(receivedLink, link);
  EXPECT_EQ(loads, 2);
}

TEST(ModuleLoader, FieldsTellAFormFromNothingAndFromSomethingElse) {
  Module module;
  ASSERT_TRUE(Module::Load(FixturePath(FIXTURE_MODULE), &module).ok());
  ModuleClass fields;
  ASSERT_TRUE(module.FindClass("Fixture.Fields", &fields).ok());

  FieldValue value;
  // Empty is right only while mMakeForm has not run in the loaded module; the other tests here
  // never call it.
  ASSERT_TRUE(fields.ReadField("objectForm", &value).ok());
  EXPECT_EQ(value.kind, SOR_FIELD_EMPTY) << "the form field before mMakeForm";

  ASSERT_TRUE(fields.Invoke("mMakeForm").ok());
  ASSERT_TRUE(fields.ReadField("objectForm", &value).ok());
  // ASSERT and not EXPECT, because the form is dereferenced below.
  ASSERT_EQ(value.kind, SOR_FIELD_FORM);
  ASSERT_NE(value.AsForm(), nullptr);
  EXPECT_EQ(value.AsForm()->Text(), "fixture");

  const struct {
    const char *field;
    SOR_FIELD_KIND kind;
  } kinds[] = {{"objectEmpty", SOR_FIELD_EMPTY}, {"objectText", SOR_FIELD_OTHER}, {"objectNumber", SOR_FIELD_OTHER}};
  // An empty field and one holding something else differ in kind, yet AsForm returns null for
  // both, so a caller that must tell them apart has to look at kind.
  for (const auto &k : kinds) {
    SCOPED_TRACE(k.field);
    ASSERT_TRUE(fields.ReadField(k.field, &value).ok());
    EXPECT_EQ(value.kind, k.kind);
    EXPECT_EQ(value.AsForm(), nullptr);
  }
}

}  // namespace
}  // namespace sorvela::forms
