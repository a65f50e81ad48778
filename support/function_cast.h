// Converting between function pointer types whose real type the caller knows (a looked-up
// export, the two call forms of an extended thread function), without the compiler's warning
// about incompatible casts.
#pragma once

template <typename To, typename From>
To function_cast(From from) {
  return reinterpret_cast<To>(reinterpret_cast<void (*)()>(from));
}
