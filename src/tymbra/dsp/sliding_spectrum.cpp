#include "tymbra/dsp/sliding_spectrum.hpp"

#include <cmath>
#include <numbers>

namespace tymbra::dsp {
namespace {

// Windows moved between sums taken afresh, which bound the rounding the steps gather.
constexpr std::size_t kStepsBetweenSums = 1024;

}  // namespace

SlidingHannSpectrum::SlidingHannSpectrum(std::span<const float> signal, std::size_t length, std::size_t bins)
    : signal_(signal), length_(length), re_(bins + 1), im_(bins + 1), cos_(length), sin_(length) {
  for (std::size_t n = 0; n < length; ++n) {
    const double angle = 2.0 * std::numbers::pi * static_cast<double>(n) / static_cast<double>(length);
    cos_[n] = std::cos(angle);
    sin_[n] = std::sin(angle);
  }
  for (std::size_t k = 0; k < re_.size(); ++k) {
    step_cos_.push_back(cos_[k % length]);
    step_sin_.push_back(sin_[k % length]);
  }
  sum_directly();
}

void SlidingHannSpectrum::sum_directly() {
  const float* x = signal_.data() + start_;
  for (std::size_t k = 0; k < re_.size(); ++k) {
    double re = 0.0, im = 0.0;
    const std::size_t step = k % length_;
    for (std::size_t n = 0, turn = 0; n < length_; ++n) {  // turn = k n mod length
      re += x[n] * cos_[turn];
      im -= x[n] * sin_[turn];
      turn += step;
      if (turn >= length_) turn -= length_;
    }
    re_[k] = re;
    im_[k] = im;
  }
}

// The Hann window 1/2 - cos(2 pi n / length) / 2 weighs bin k as 1/2 of its own sum less 1/4 of
// each neighbour's; bin -1 is the conjugate of bin 1.
// Built twice, for 256-bit vectors and without: the bins past the first read their neighbours
// alike, in a loop that vectorises.
__attribute__((target_clones("avx2", "default"))) void SlidingHannSpectrum::magnitudes(std::span<float> out) const {
  const auto magnitude = [&](std::size_t k, double below_re, double below_im) {
    const double re = 0.5 * re_[k] - 0.25 * (below_re + re_[k + 1]);
    const double im = 0.5 * im_[k] - 0.25 * (below_im + im_[k + 1]);
    return static_cast<float>(std::sqrt(re * re + im * im));
  };
  if (out.empty()) return;
  out[0] = magnitude(0, re_[1], -im_[1]);
  for (std::size_t k = 1; k < out.size(); ++k) out[k] = magnitude(k, re_[k - 1], im_[k - 1]);
}

// Dropping the window's first value and taking the next one shifts every later value one place
// down, which turns sum k by e^(2 pi i k / length).
__attribute__((target_clones("avx2", "default"))) void SlidingHannSpectrum::advance() {
  const double change = static_cast<double>(signal_[start_ + length_]) - signal_[start_];
  ++start_;
  // A value that is not finite spoils every sum it passes through, even once it has left the
  // window (bin 0, the plain sum, shows it): such windows are summed afresh.
  if (start_ % kStepsBetweenSums == 0 || !std::isfinite(change) || !std::isfinite(re_[0])) {
    sum_directly();
    return;
  }
  for (std::size_t k = 0; k < re_.size(); ++k) {
    const double re = re_[k] + change, im = im_[k];
    re_[k] = re * step_cos_[k] - im * step_sin_[k];
    im_[k] = re * step_sin_[k] + im * step_cos_[k];
  }
}

}  // namespace tymbra::dsp
