#include "tymbra/dsp/decibels.hpp"

#include <array>
#include <limits>
#include <span>
#include <utility>

#include "tymbra/dsp/lane_sum.hpp"
#include "tymbra/dsp/vector_math.hpp"

namespace tymbra::dsp {
namespace {

constexpr float kAmin = 1e-10f;
constexpr float kTopDb = 80.0f;
constexpr float kDecibelsPerNeper = 4.34294482f;  // 10 / ln 10

// Each value to its decibels in place; the largest of them. An infinite power stays infinite, as
// the library's logarithm leaves it.
__attribute__((target_clones("avx2", "default"))) float to_decibels(std::span<float> x) {
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  std::array<float, kLanes> top;
  top.fill(-kInfinity);
  std::size_t i = 0;
  const auto one = [](float v) {
    const float clamped = v > kAmin ? v : kAmin;  // false for NaN too
    const float db = log_of_positive(clamped) * kDecibelsPerNeper;
    return clamped == kInfinity ? kInfinity : db;
  };
  for (; i + kLanes <= x.size(); i += kLanes) {
    for (std::size_t l = 0; l < kLanes; ++l) {
      x[i + l] = one(x[i + l]);
      top[l] = top[l] > x[i + l] ? top[l] : x[i + l];
    }
  }
  for (; i < x.size(); ++i) {
    x[i] = one(x[i]);
    top[0] = top[0] > x[i] ? top[0] : x[i];
  }
  float largest = top[0];
  for (const float t : top) largest = largest > t ? largest : t;
  return largest;
}

}  // namespace

types::Matrix decibels_of_power(types::Matrix power) {
  types::Matrix db = std::move(power);
  const float floor = to_decibels(db.data) - kTopDb;
  for (float& x : db.data) x = x > floor ? x : floor;
  return db;
}

}  // namespace tymbra::dsp
