// A module compiled as C++14: <sorvela/module.h> must stop it with one clear message, not with
// a page of errors from inside its templates.
#include <sorvela/module.h>

struct Loader {
  static void mLoad() {}
};

SOR_MODULE(sorvela::module::Class("Loader", {sorvela::module::Method<&Loader::mLoad>("mLoad")}))
