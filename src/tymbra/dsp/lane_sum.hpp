#pragma once
#include <array>
#include <cstddef>

namespace tymbra::dsp {

// Sums in eight interleaved lanes, added together at the end: a long float sum in one chain waits
// on each addition in turn, while eight independent chains vectorise. The order is fixed, so
// the result does not depend on the machine.
inline constexpr std::size_t kLanes = 8;

inline float lanes_total(const std::array<float, kLanes>& lanes) {
  return ((lanes[0] + lanes[4]) + (lanes[1] + lanes[5])) + ((lanes[2] + lanes[6]) + (lanes[3] + lanes[7]));
}

// The sum of a[i] * b[i] for i < n. A last partial block is taken as a whole one padded with
// zeros, whose products add nothing: the lanes then stay whole vectors, where adding the tail
// lane by lane would take them through memory (short filter rows are mostly tail).
inline float lane_dot(const float* a, const float* b, std::size_t n) {
  std::array<float, kLanes> lanes{};
  std::size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    for (std::size_t l = 0; l < kLanes; ++l) lanes[l] += a[i + l] * b[i + l];
  }
  if (i < n) {
    std::array<float, kLanes> products{};
    for (std::size_t l = 0; i + l < n; ++l) products[l] = a[i + l] * b[i + l];
    for (std::size_t l = 0; l < kLanes; ++l) lanes[l] += products[l];
  }
  return lanes_total(lanes);
}

// The sum of a[i] for i < n.
inline float lane_sum(const float* a, std::size_t n) {
  std::array<float, kLanes> lanes{};
  std::size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    for (std::size_t l = 0; l < kLanes; ++l) lanes[l] += a[i + l];
  }
  for (std::size_t l = 0; i < n; ++i, ++l) lanes[l] += a[i];
  return lanes_total(lanes);
}

}  // namespace tymbra::dsp
