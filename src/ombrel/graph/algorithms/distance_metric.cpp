/*
 * Maps metric names to enum values and back, and supplies the similarity functions behind them.
 * Distances are negated so that a higher score means closer for every metric. A Scorer picks its
 * function once at construction, and each later score goes straight to it.
 */
#include "ombrel/graph/algorithms/distance_metric.hpp"

#include <array>
#include <cmath>
#include <cstddef>

#include <fmt/format.h>

#include "ombrel/graph/algorithms/vector_kernels.hpp"

namespace ombrel::graph::algorithms {
namespace {

// Indexed by the enum's value, so the order here must match the order of DistanceMetric.
constexpr std::array<std::string_view, 4> kNames = {"cosine", "dot_product", "euclidean", "poincare"};
// The floor of 1 - |v|^2, so that vectors on or past the rim stay finite.
constexpr float kRimFloor = 1e-7f;

using kernels::squared_distance;
using kernels::squared_norm;

// 1 - |v|^2, held at the rim floor (a NaN included).
float rim_distance(float squared_norm) {
  const float d = 1.0f - squared_norm;
  // The comparison is false for NaN, which therefore also lands on the floor.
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

float dot_product(std::span<const float> a, std::span<const float> b) { return kernels::dot(a, b); }

float neg_euclidean_distance(std::span<const float> a, std::span<const float> b) {
  return -std::sqrt(squared_distance(a, b));
}

float neg_poincare_distance(std::span<const float> u, std::span<const float> v) {
  const float du = rim_distance(squared_norm(u));
  const float dv = rim_distance(squared_norm(v));
  float t = 1.0f + 2.0f * squared_distance(u, v) / (du * dv);
  // Written as a negation so that NaN becomes 1 too, which scores as distance zero.
  if (!(t >= 1.0f)) t = 1.0f;
  // This is -arcosh(t). For u = (0, 0) and v = (0.5, 0), t = 1 + 0.5 / 0.75 = 1.667, and the score
  // is -ln(3), about -1.099.
  return -std::log(t + std::sqrt(t * t - 1.0f));
}

float l2_norm(std::span<const float> v) { return std::sqrt(squared_norm(v)); }

Scorer::Scorer(DistanceMetric metric, std::span<const float> query) {
  switch (metric) {
    // Leaves function_ null, which score() takes as the sign for cosine. The norm belongs to this
    // query, so score() must be given the same one.
    case DistanceMetric::Cosine: query_norm_ = l2_norm(query); break;
    case DistanceMetric::DotProduct: function_ = dot_product; break;
    case DistanceMetric::Euclidean: function_ = neg_euclidean_distance; break;
    case DistanceMetric::Poincare: function_ = neg_poincare_distance; break;
  }
}

}  // namespace ombrel::graph::algorithms
