// How the host's code above the core contains what the code it runs throws (a plug-in's Load,
// the application's event handlers, the single-instance application's steps): one exception
// costs that step only.
#pragma once

#include <exception>

namespace sorvela::forms {

// Runs body; true when it returned. A C++ exception that leaves it goes no further: failed()
// gets its text (what()), or null for one that is not a std::exception. A thread's own end
// (pthread_exit) has no exception object and goes on unwinding.
template <typename Body, typename Failed>
bool ContainExceptions(Body &&body, Failed &&failed) {
  try {
    body();
    return true;
  } catch (const std::exception &exception) {
    failed(exception.what());
  } catch (...) {
    if (!std::current_exception()) throw;
    failed(nullptr);
  }
  return false;
}

}  // namespace sorvela::forms
