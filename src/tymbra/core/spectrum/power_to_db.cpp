/*
 * Converts in two passes over one matrix, because the floor depends on the largest decibel value,
 * known only after the first.
 */
#include "tymbra/core/spectrum/power_to_db.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace tymbra::core::spectrum {
namespace {
constexpr float kAmin = 1e-10f;
constexpr float kTopDb = 80.0f;
}  // namespace

types::Matrix power_to_db(types::Matrix power) {
  types::Matrix db = std::move(power);
  float top = -std::numeric_limits<float>::infinity();
  for (float& x : db.data) {
    // NaN is tested first because std::max(x, kAmin) would return it unchanged.
    const float clamped = std::isnan(x) ? kAmin : std::max(x, kAmin);
    x = 10.0f * std::log10(clamped);
    top = std::max(top, x);
  }
  const float floor = top - kTopDb;
  for (float& x : db.data) x = std::max(x, floor);
  return db;
}

}  // namespace tymbra::core::spectrum
