#include "tymbra/perceptual/k_weighting.hpp"

#include <cmath>

namespace tymbra::perceptual {
namespace {

struct Biquad {
  float b0, b1, b2, a1, a2;
};

// Shelf and high-pass constants: quality Q and the numerator pi * f0 of the tangent argument.
constexpr double kShelfQ = 0.7071752369554196;
constexpr double kShelfPiF0 = 5284.078578647628;
constexpr double kShelfHighGain = 1.584864701057791;
constexpr double kShelfBandGain = 1.2587209302035667;
constexpr double kHighPassQ = 0.5003270373238773;
constexpr double kHighPassPiF0 = 119.8061151453059;

// Both sections are designed in double precision by the pre-warped bilinear transform.
Biquad high_shelf(double fs) {
  const double k = std::tan(kShelfPiF0 / fs);
  const double a0 = 1.0 + k / kShelfQ + k * k;
  return {static_cast<float>((kShelfHighGain + kShelfBandGain * k / kShelfQ + k * k) / a0),
          static_cast<float>(2.0 * (k * k - kShelfHighGain) / a0),
          static_cast<float>((kShelfHighGain - kShelfBandGain * k / kShelfQ + k * k) / a0),
          static_cast<float>(2.0 * (k * k - 1.0) / a0), static_cast<float>((1.0 - k / kShelfQ + k * k) / a0)};
}

Biquad high_pass(double fs) {
  const double k = std::tan(kHighPassPiF0 / fs);
  const double a0 = 1.0 + k / kHighPassQ + k * k;
  return {static_cast<float>(1.0 / a0), static_cast<float>(-2.0 / a0), static_cast<float>(1.0 / a0),
          static_cast<float>(2.0 * (k * k - 1.0) / a0), static_cast<float>((1.0 - k / kHighPassQ + k * k) / a0)};
}

// Transposed direct form II, in place.
void run(const Biquad& f, std::vector<float>& samples) {
  float z1 = 0.0f, z2 = 0.0f;
  for (float& x : samples) {
    const float y = f.b0 * x + z1;
    z1 = f.b1 * x - f.a1 * y + z2;
    z2 = f.b2 * x - f.a2 * y;
    x = y;
  }
}

}  // namespace

std::vector<float> k_weight(std::span<const float> signal, std::uint32_t sample_rate) {
  std::vector<float> out(signal.begin(), signal.end());
  const double fs = sample_rate;
  run(high_shelf(fs), out);
  run(high_pass(fs), out);
  return out;
}

}  // namespace tymbra::perceptual
