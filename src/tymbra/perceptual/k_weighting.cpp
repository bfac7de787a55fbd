#include "tymbra/perceptual/k_weighting.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace tymbra::perceptual {
namespace {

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

constexpr std::size_t kBlockSamples = 4096;

using Quad = float __attribute__((vector_size(4 * sizeof(float))));

// The same section of two channels stepping side by side, the first channel in lane 0 of each
// vector and the second in lane 1 (the other lanes idle at zero). Each lane takes the operations
// of Biquad::step in its order, so the results are the same, in half the instructions; the
// steps still wait on each other as much.
struct SectionPair {
  Quad b0, b1, b2, a1, a2, z1, z2;
  SectionPair(const Biquad& a, const Biquad& b)
      : b0{a.b0, b.b0}, b1{a.b1, b.b1}, b2{a.b2, b.b2}, a1{a.a1, b.a1}, a2{a.a2, b.a2}, z1{a.z1, b.z1},
        z2{a.z2, b.z2} {}
  Quad step(Quad x) {
    const Quad y = b0 * x + z1;
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    return y;
  }
  void keep_state(Biquad& a, Biquad& b) const {
    a.z1 = z1[0];
    a.z2 = z2[0];
    b.z1 = z1[1];
    b.z2 = z2[1];
  }
};

}  // namespace

KWeighting::KWeighting(std::uint32_t sample_rate) : shelf_(high_shelf(sample_rate)), high_pass_(high_pass(sample_rate)) {}

// Both sections in one pass: the high pass works on each shelf output while it is at hand. The
// states are worked on in local copies, which stay in registers: the members could alias the
// samples, so every step would store them.
void KWeighting::run(std::span<float> samples) {
  Biquad shelf = shelf_, high_pass = high_pass_;
  for (float& x : samples) x = high_pass.step(shelf.step(x));
  shelf_ = shelf;
  high_pass_ = high_pass;
}

void KWeighting::run_pair(KWeighting& first, std::span<float> left, KWeighting& second, std::span<float> right) {
  SectionPair shelf(first.shelf_, second.shelf_), high_pass(first.high_pass_, second.high_pass_);
  float* a = left.data();
  float* b = right.data();
  for (std::size_t i = 0; i < left.size(); ++i) {
    const Quad y = high_pass.step(shelf.step(Quad{a[i], b[i]}));
    a[i] = y[0];
    b[i] = y[1];
  }
  shelf.keep_state(first.shelf_, second.shelf_);
  high_pass.keep_state(first.high_pass_, second.high_pass_);
}

double KWeighting::add_squares(std::span<const float> samples, double sum) {
  Biquad shelf = shelf_, high_pass = high_pass_;
  for (const float x : samples) {
    const float y = high_pass.step(shelf.step(x));
    sum += static_cast<double>(y) * y;
  }
  shelf_ = shelf;
  high_pass_ = high_pass;
  return sum;
}

double KWeighting::add_pair_squares(KWeighting& first, std::span<const float> left, KWeighting& second,
                                    std::span<const float> right, double sum) {
  SectionPair shelf(first.shelf_, second.shelf_), high_pass(first.high_pass_, second.high_pass_);
  const float* a = left.data();
  const float* b = right.data();
  for (std::size_t i = 0; i < left.size(); ++i) {
    const Quad y = high_pass.step(shelf.step(Quad{a[i], b[i]}));
    sum += static_cast<double>(y[0]) * y[0] + static_cast<double>(y[1]) * y[1];
  }
  shelf.keep_state(first.shelf_, second.shelf_);
  high_pass.keep_state(first.high_pass_, second.high_pass_);
  return sum;
}

void k_weight_blocks(std::span<const float> signal, std::uint32_t sample_rate,
                     const std::function<void(std::span<const float>)>& visit) {
  KWeighting filter(sample_rate);
  std::array<float, kBlockSamples> block;
  for (std::size_t at = 0; at < signal.size(); at += kBlockSamples) {
    const auto part = signal.subspan(at, std::min(kBlockSamples, signal.size() - at));
    const std::span<float> filtered(block.data(), part.size());
    std::copy(part.begin(), part.end(), filtered.begin());
    filter.run(filtered);
    visit(filtered);
  }
}

}  // namespace tymbra::perceptual
