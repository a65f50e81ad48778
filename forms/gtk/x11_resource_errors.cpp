#include "x11_resource_errors.h"

#include <X11/Xlibint.h>  // the extension hooks; its types clash with the platform layer's

namespace sorvela::forms::gtk {

namespace {

using WireToError = Bool (*)(Display *, XErrorEvent *, xError *);

constexpr int kResourceErrors[] = {BadWindow, BadPixmap, BadDrawable};
WireToError previous[BadDrawable + 1] = {};
ResourceErrorFilter filter = nullptr;

// False drops the error.
Bool Deliver(Display *display, XErrorEvent *event, xError *error) {
  if (filter(error->errorCode, error->resourceID)) return False;
  const WireToError next = previous[error->errorCode];
  return next == nullptr || next(display, event, error);
}

}  // namespace

void DropResourceErrors(Display *display, ResourceErrorFilter drop) {
  filter = drop;
  for (int code : kResourceErrors) previous[code] = XESetWireToError(display, code, &Deliver);
}

}  // namespace sorvela::forms::gtk
