#pragma once
#include <bit>
#include <cstdint>

namespace tymbra::analyze::detail {

// A key that orders floats by IEEE total order (-NaN < -inf < ... < -0 < +0 < ... < +inf < NaN).
inline std::int32_t total_order_key(float x) {
  const auto bits = std::bit_cast<std::int32_t>(x);
  return bits < 0 ? bits ^ 0x7fffffff : bits;
}

}  // namespace tymbra::analyze::detail
