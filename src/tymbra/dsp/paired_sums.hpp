#pragma once
#include <array>
#include <cstddef>

#include "tymbra/dsp/lane_sum.hpp"

namespace tymbra::dsp {

// Two sums over the same n positions in one loop, each exactly as lane_sum or lane_dot gives it
// on its own: a sum in lanes still waits on each of its additions in turn, and two of them side by
// side each fill the other's waits. A last partial block adds its values to the first lanes; +0
// added to the others, as their padding would, leaves them as they are.

// {lane_sum(a, n), lane_sum(b, n)}.
inline std::array<float, 2> paired_lane_sums(const float* a, const float* b, std::size_t n) {
  LaneVector sa{}, sb{}, x;
  std::size_t k = 0;
  for (; k + kLanes <= n; k += kLanes) {
    load_lanes(a + k, x);
    sa += x;
    load_lanes(b + k, x);
    sb += x;
  }
  for (std::size_t l = 0; k < n; ++k, ++l) {
    sa[l] += a[k];
    sb[l] += b[k];
  }
  return {lanes_total(sa), lanes_total(sb)};
}

// {lane_sum(a, n), lane_dot(a, b, n)}.
inline std::array<float, 2> lane_sum_and_dot(const float* a, const float* b, std::size_t n) {
  LaneVector sum{}, dot{}, x, y;
  std::size_t k = 0;
  for (; k + kLanes <= n; k += kLanes) {
    load_lanes(a + k, x);
    load_lanes(b + k, y);
    sum += x;
    dot += x * y;
  }
  for (std::size_t l = 0; k < n; ++k, ++l) {
    sum[l] += a[k];
    dot[l] += a[k] * b[k];
  }
  return {lanes_total(sum), lanes_total(dot)};
}

}  // namespace tymbra::dsp
