#pragma once
#include <cstddef>
#include <span>
#include <vector>

namespace tymbra::dsp {

// The magnitudes of the lowest bins of the periodic-Hann-windowed spectrum (unnormalised, as a
// forward real FFT gives it) of each window of `length` values of a signal, the window moving
// one value at a time. A window's bins follow from the last one's in a few operations each, so
// a few bins of many overlapping windows cost far less than a transform of each.
class SlidingHannSpectrum {
 public:
  // Starts at the window of `signal` at 0; needs 1 <= bins <= length / 2 + 1 <= signal.size() / 2 + 1.
  SlidingHannSpectrum(std::span<const float> signal, std::size_t length, std::size_t bins);

  // Bins 0 .. out.size() - 1 (out.size() <= bins) of the current window.
  void magnitudes(std::span<float> out) const;

  // Moves to the next window, which must lie inside the signal.
  void advance();

 private:
  void sum_directly();

  std::span<const float> signal_;
  std::size_t length_, start_ = 0;
  // The window's plain sums x[i] e^(-2 pi i k n / length) for k = 0 .. bins, real and imaginary
  // parts apart, in double: the Hann window mixes neighbouring ones, and the steps add up.
  std::vector<double> re_, im_;
  std::vector<double> cos_, sin_;  // of 2 pi n / length, n < length
  std::vector<double> step_cos_, step_sin_;  // of 2 pi k / length for each sum k, as cos_ and sin_ hold them
};

}  // namespace tymbra::dsp
