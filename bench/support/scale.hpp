#pragma once
// The scale the benchmarks run at: full, or small when CADENTIA_BENCH_SCALE is "small", where CI
// runs every benchmark's own checks in seconds; figures measured at the small scale mean nothing.
#include <cstdlib>
#include <string_view>

namespace bench_support {

inline bool small_scale() {
  static const bool small = [] {
    const char* scale = std::getenv("CADENTIA_BENCH_SCALE");
    return scale != nullptr && std::string_view(scale) == "small";
  }();
  return small;
}

// `full` at the full scale, `small` at the small one.
template <class T>
T scaled(T full, T small) {
  return small_scale() ? small : full;
}

}  // namespace bench_support
