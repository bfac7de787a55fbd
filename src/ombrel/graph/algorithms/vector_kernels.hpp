#pragma once
// The arithmetic kernels under every vector score and index distance, inline so that the
// index's inner loops measure without a call per vector. Every caller gets the same sums in
// the same order, so the index and the exact scan agree to the bit.
#include <cstddef>
#include <cstring>
#include <span>

namespace ombrel::graph::algorithms::kernels {

// Four float lanes; two of them make the eight partial sums of every kernel, which the
// compiler keeps in vector registers whatever the vector length.
using Quad = float __attribute__((vector_size(16)));

inline Quad load(const float* at) {
  Quad q;
  std::memcpy(&q, at, sizeof q);
  return q;
}

// The sum over i < n of combine(a[i], b[i]), accumulated in eight lanes.
template <class Combine>
inline float blocked_sum(std::span<const float> a, std::span<const float> b, Combine combine) {
  const std::size_t n = a.size();
  Quad low{}, high{};
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    low += combine(load(&a[i]), load(&b[i]));
    high += combine(load(&a[i + 4]), load(&b[i + 4]));
  }
  float tail = 0;
  for (; i < n; ++i) tail += combine(a[i], b[i]);
  return ((low[0] + low[1]) + (low[2] + low[3])) + ((high[0] + high[1]) + (high[2] + high[3])) + tail;
}

inline float dot(std::span<const float> a, std::span<const float> b) {
  return blocked_sum(a, b, [](auto x, auto y) { return x * y; });
}

inline float squared_distance(std::span<const float> a, std::span<const float> b) {
  return blocked_sum(a, b, [](auto x, auto y) {
    const auto d = x - y;
    return d * d;
  });
}

inline float squared_norm(std::span<const float> v) { return dot(v, v); }

}  // namespace ombrel::graph::algorithms::kernels
