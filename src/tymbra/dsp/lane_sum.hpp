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
    load_lanes(a + i, x);
    load_lanes(b + i, y);
    lanes += x * y;
  }
  if (i < n) {
    std::array<float, kLanes> part_a{}, part_b{};
    for (std::size_t l = 0; i + l < n; ++l) {
      part_a[l] = a[i + l];
      part_b[l] = b[i + l];
    }
    load_lanes(part_a.data(), x);
    load_lanes(part_b.data(), y);
    lanes += x * y;
  }
  std::array<float, kLanes> total;
  store_lanes(lanes, total.data());
  return lanes_total(total);
}

// The sum of a[i] for i < n.
inline float lane_sum(const float* a, std::size_t n) {
  LaneVector lanes{}, x;
  std::size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    load_lanes(a + i, x);
    lanes += x;
  }
  if (i < n) {
    std::array<float, kLanes> part{};
    for (std::size_t l = 0; i + l < n; ++l) part[l] = a[i + l];
    load_lanes(part.data(), x);
    lanes += x;
  }
  std::array<float, kLanes> total;
  store_lanes(lanes, total.data());
  return lanes_total(total);
}

}  // namespace tymbra::dsp
