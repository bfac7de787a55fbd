#pragma once
#include <chrono>

namespace ombrel::graph::storage::detail {

// The seconds elapsed on the steady clock since `start`, for the build steps' timing logs.
inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace ombrel::graph::storage::detail
