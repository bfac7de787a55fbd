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

// The eight lanes as one vector value: one 256-bit register, or two 128-bit ones. Left to itself
// the compiler may spread the lanes of a loop that has many of them over shuffles and memory.
// Vector values stay inside these functions: passed by value they would change the calling
// convention with the processor's vector width.
using LaneVector = float __attribute__((vector_size(kLanes * sizeof(float))));

// lanes_total of the lanes of a vector value.
inline float lanes_total(const LaneVector& lanes) {
  std::array<float, kLanes> each;
  __builtin_memcpy(each.data(), &lanes, sizeof lanes);
  return lanes_total(each);
}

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
