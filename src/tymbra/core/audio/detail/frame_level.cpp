#include "tymbra/core/audio/detail/frame_level.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "tymbra/dsp/lanes.hpp"

namespace tymbra::core::audio::detail {
namespace {

using dsp::kLanes;
using Lanes = dsp::LaneVector;
using LaneBits = dsp::LaneWords;

constexpr std::uint32_t kMagnitudeBits = 0x7fffffffu;
constexpr std::uint32_t kInfinityBits = 0x7f800000u;  // magnitudes from here up are infinite or NaN

}  // namespace

// Two maxima over the samples' magnitudes, eight lanes at a time: as floats, where a NaN
// compares false and so is passed over, and as their bit patterns, which order finite
// magnitudes as the floats do and put infinities and NaNs above every finite one.
__attribute__((target_clones("avx2", "default"))) FrameLevel frame_level(std::span<const float> samples) {
  const float* x = samples.data();
  const std::size_t n = samples.size();
  Lanes largest{};
  LaneBits largest_bits{};
  std::size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    LaneBits bits;
    dsp::load_lanes(x + i, bits);
    bits &= kMagnitudeBits;
    largest_bits = largest_bits > bits ? largest_bits : bits;
    const auto magnitude = reinterpret_cast<Lanes>(bits);
    largest = magnitude > largest ? magnitude : largest;
  }
  float peak = 0.0f;
  std::uint32_t peak_bits = 0;
  for (std::size_t l = 0; l < kLanes; ++l) {
    peak = std::max(peak, largest[l]);
    peak_bits = std::max(peak_bits, largest_bits[l]);
  }
  for (; i < n; ++i) {
    const float magnitude = std::fabs(x[i]);
    if (magnitude > peak) peak = magnitude;
    std::uint32_t bits;
    std::memcpy(&bits, &magnitude, sizeof bits);
    peak_bits = std::max(peak_bits, bits);
  }
  return {peak > kMaxFramePeak, peak_bits < kInfinityBits};
}

}  // namespace tymbra::core::audio::detail
