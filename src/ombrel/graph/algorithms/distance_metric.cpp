#include "ombrel/graph/algorithms/distance_metric.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>

#include <fmt/format.h>

namespace ombrel::graph::algorithms {
namespace {

constexpr std::array<std::string_view, 4> kNames = {"cosine", "dot_product", "euclidean", "poincare"};
// The floor of 1 - |v|^2, so that vectors on or past the rim stay finite.
constexpr float kRimFloor = 1e-7f;

// Four float lanes; two of them make the eight partial sums of every kernel, which the
// compiler keeps in vector registers whatever the vector length.
using Quad = float __attribute__((vector_size(16)));

Quad load(const float* at) {
  Quad q;
  std::memcpy(&q, at, sizeof q);
  return q;
}

// The sum over i < n of combine(a[i], b[i]), accumulated in eight lanes.
template <class Combine>
float blocked_sum(std::span<const float> a, std::span<const float> b, Combine combine) {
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

constexpr auto kProduct = [](auto x, auto y) { return x * y; };
constexpr auto kSquaredDifference = [](auto x, auto y) {
  const auto d = x - y;
  return d * d;
};

float squared_norm(std::span<const float> v) { return blocked_sum(v, v, kProduct); }

float squared_distance(std::span<const float> a, std::span<const float> b) {
  return blocked_sum(a, b, kSquaredDifference);
}

// 1 - |v|^2, held at the rim floor (a NaN included).
float rim_distance(float squared_norm) {
  const float d = 1.0f - squared_norm;
  return d >= kRimFloor ? d : kRimFloor;
}

}  // namespace

std::string_view metric_name(DistanceMetric metric) { return kNames[static_cast<std::size_t>(metric)]; }

std::optional<DistanceMetric> from_name(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<DistanceMetric>(i);
  }
  return std::nullopt;
}

std::expected<DistanceMetric, std::string> parse_stored_metric(std::string_view name) {
  if (const auto metric = from_name(name)) return *metric;
  return std::unexpected(fmt::format(
      "Embedding store uses unknown metric '{}'. Expected cosine, dot_product, euclidean, or poincare.", name));
}

float dot_product(std::span<const float> a, std::span<const float> b) {
  return blocked_sum(a, b, kProduct);
}

float neg_euclidean_distance(std::span<const float> a, std::span<const float> b) {
  return -std::sqrt(squared_distance(a, b));
}

float neg_poincare_distance(std::span<const float> u, std::span<const float> v) {
  const float du = rim_distance(squared_norm(u));
  const float dv = rim_distance(squared_norm(v));
  float t = 1.0f + 2.0f * squared_distance(u, v) / (du * dv);
  if (!(t >= 1.0f)) t = 1.0f;
  return -std::log(t + std::sqrt(t * t - 1.0f));
}

float l2_norm(std::span<const float> v) { return std::sqrt(squared_norm(v)); }

Scorer::Scorer(DistanceMetric metric, std::span<const float> query) {
  switch (metric) {
    case DistanceMetric::Cosine: query_norm_ = l2_norm(query); break;
    case DistanceMetric::DotProduct: function_ = dot_product; break;
    case DistanceMetric::Euclidean: function_ = neg_euclidean_distance; break;
    case DistanceMetric::Poincare: function_ = neg_poincare_distance; break;
  }
}

}  // namespace ombrel::graph::algorithms
