#pragma once
#include <cstdlib>

namespace fuzz {

// `value` when it holds one; a fixture that cannot be built ends the process.
template <class T>
T checked(T value) {
  if (!value) std::abort();
  return value;
}

}  // namespace fuzz
