#include "tymbra/perceptual/k_weighting.hpp"

#include <algorithm>
#include <array>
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

// One section in transposed direct form II; its state carries over from block to block.
class Section {
 public:
  explicit Section(const Biquad& f) : f_(f) {}

  void run(std::span<float> samples) {
    for (float& x : samples) {
      const float y = f_.b0 * x + z1_;
      z1_ = f_.b1 * x - f_.a1 * y + z2_;
      z2_ = f_.b2 * x - f_.a2 * y;
      x = y;
    }
  }

 private:
  Biquad f_;
  float z1_ = 0.0f, z2_ = 0.0f;
};

constexpr std::size_t kBlockSamples = 4096;

}  // namespace

void k_weight_blocks(std::span<const float> signal, std::uint32_t sample_rate,
                     const std::function<void(std::span<const float>)>& visit) {
  const double fs = sample_rate;
  Section shelf(high_shelf(fs));
  Section high(high_pass(fs));
  std::array<float, kBlockSamples> block;
  for (std::size_t at = 0; at < signal.size(); at += kBlockSamples) {
    const auto part = signal.subspan(at, std::min(kBlockSamples, signal.size() - at));
    const std::span<float> filtered(block.data(), part.size());
    std::copy(part.begin(), part.end(), filtered.begin());
    shelf.run(filtered);
    high.run(filtered);
    visit(filtered);
  }
}

}  // namespace tymbra::perceptual
