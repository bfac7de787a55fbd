#pragma once
#include <array>
#include <cstddef>

#include "tymbra/dsp/lanes.hpp"

namespace tymbra::dsp {

// The sum of a[i] * b[i] for i < n. A last partial block is taken as a whole one padded with
// zeros, whose products add nothing to their lanes.
inline float lane_dot(const float* a, const float* b, std::size_t n) {
  LaneVector lanes{}, x, y;
  std::size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    __builtin_memcpy(&x, a + i, sizeof x);
    __builtin_memcpy(&y, b + i, sizeof y);
    lanes += x * y;
  }
  if (i < n) {
    std::array<float, kLanes> part_a{}, part_b{};
    for (std::size_t l = 0; i + l < n; ++l) {
      part_a[l] = a[i + l];
      part_b[l] = b[i + l];
    }
    __builtin_memcpy(&x, part_a.data(), sizeof x);
    __builtin_memcpy(&y, part_b.data(), sizeof y);
    lanes += x * y;
  }
  std::array<float, kLanes> total;
  __builtin_memcpy(total.data(), &lanes, sizeof lanes);
  return lanes_total(total);
}

// The sum of a[i] for i < n.
inline float lane_sum(const float* a, std::size_t n) {
  LaneVector lanes{}, x;
  std::size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    __builtin_memcpy(&x, a + i, sizeof x);
    lanes += x;
  }
  if (i < n) {
    std::array<float, kLanes> part{};
    for (std::size_t l = 0; i + l < n; ++l) part[l] = a[i + l];
    __builtin_memcpy(&x, part.data(), sizeof x);
    lanes += x;
  }
  std::array<float, kLanes> total;
  __builtin_memcpy(total.data(), &lanes, sizeof lanes);
  return lanes_total(total);
}

}  // namespace tymbra::dsp
