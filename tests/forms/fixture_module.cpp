// A module with every kind of member the loader must find: the Loader pair, a method that
// fails, a method taking a pointer, and fields holding a form, nothing, and something else.
#include <sorvela/forms/form.h>
#include <sorvela/module.h>

#include <stdexcept>

namespace {

struct Loader {
  static void mInitializePluginLink(intptr_t link) { receivedLink = link; }
  static void mLoad() { ++loads; }
  static void mFail() { throw std::runtime_error("the fixture failed on purpose"); }
  static void mFailOddly() { throw 42; }
  static intptr_t receivedLink;
  static int loads;
};
intptr_t Loader::receivedLink = 0;
int Loader::loads = 0;

// Reports what the Loader methods received, through an out-pointer argument.
struct Probe {
  static void mReport(intptr_t *link, int *loads) {
    *link = Loader::receivedLink;
    *loads = Loader::loads;
  }
};

struct Fields {
  static sorvela::forms::Form *objectForm;
  static sorvela::forms::Form *objectEmpty;
  static const char *objectText;
  static int objectNumber;
};
sorvela::forms::Form *Fields::objectForm = nullptr;
sorvela::forms::Form *Fields::objectEmpty = nullptr;
const char *Fields::objectText = "not a form";
int Fields::objectNumber = 7;
// Made only when asked for, since a window needs the thread that runs it.
struct LazyForm {
  static sorvela::forms::Form *Get() {
    static sorvela::forms::Form form("fixture");
    return &form;
  }
};
void MakeForm() { Fields::objectForm = LazyForm::Get(); }

}  // namespace

using sorvela::module::Class;
using sorvela::module::Field;
using sorvela::module::Method;

SOR_MODULE(Class("Loader",
                 {Method<&Loader::mInitializePluginLink>("mInitializePluginLink"), Method<&Loader::mLoad>("mLoad"),
                  Method<&Loader::mFail>("mFail"), Method<&Loader::mFailOddly>("mFailOddly")}),
           Class("Fixture.Probe", {Method<&Probe::mReport>("mReport")}),
           Class("Fixture.Fields", {Method<&MakeForm>("mMakeForm")},
                 {Field<&Fields::objectForm>("objectForm"), Field<&Fields::objectEmpty>("objectEmpty"),
                  Field<&Fields::objectText>("objectText"), Field<&Fields::objectNumber>("objectNumber")}))
