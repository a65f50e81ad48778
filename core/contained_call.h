// Plug-in code that the core runs for another thread (a request carried to the main thread, a
// queued call, a wait-table service, a registered thread's function) must not let an exception
// out: it would unwind through the platform's wait and take the whole process down, and the
// thread waiting for the answer would never get one. ContainedCall runs it, and on an
// exception writes one debug line naming what threw (nameOf() gives the name, asked only then)
// and answers `failed` instead.
#pragma once

#include <cxxabi.h>

// Writes "<what> "<name>" threw an exception; <consequence>".
void SayThrew(const char *what, const char *name, const char *consequence);

template <typename NameOf, typename Body>
int ContainedCall(const char *what, NameOf nameOf, int failed, const char *consequence, Body body) {
  try {
    return body();
  } catch (abi::__forced_unwind &) {
    throw;  // the thread is being ended: the unwinding must go on
  } catch (...) {
    SayThrew(what, nameOf(), consequence);
    return failed;
  }
}
