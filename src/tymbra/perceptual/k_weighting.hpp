#pragma once
#include <cstdint>
#include <functional>
#include <span>

namespace tymbra::perceptual {

// One second-order section in direct form I, in single precision: its coefficients and its last
// two inputs and outputs, which carry over from one call to the next. Each output waits on the
// one before it through one product and one subtraction only: the other terms are summed while
// that output is still being worked out.
struct Biquad {
  float b0, b1, b2, a1, a2;
  float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
  float step(float x) {
    const float y = ((b0 * x + b1 * x1) + (b2 * x2 - a2 * y2)) - a1 * y1;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// The loudness K-weighting filter (a high shelf, then a high pass) designed for one sample rate,
// for one channel from a zero state: consecutive calls filter consecutive stretches of it.
class KWeighting {
 public:
  explicit KWeighting(std::uint32_t sample_rate);
  // Filters `samples` in place.
  void run(std::span<float> samples);
  // Filters `left` with `first` and `right` (as long as `left`) with `second`, in place: the
  // same results as two runs, in less time than one: both sections of both channels step side
  // by side, in the lanes of one vector.
  static void run_pair(KWeighting& first, std::span<float> left, KWeighting& second, std::span<float> right);
  // Filters `samples` without keeping the result: adds each filtered sample's square to `sum`,
  // in order, in double precision, and returns the sum.
  double add_squares(std::span<const float> samples, double sum);
  // The same for two channels, `left` through `first` and `right` (as long) through `second`:
  // each frame's two squares are added together, then to `sum`. The filters step as in
  // run_pair, and the additions fill the time their steps wait on each other.
  static double add_pair_squares(KWeighting& first, std::span<const float> left, KWeighting& second,
                                 std::span<const float> right, double sum);

 private:
  Biquad shelf_, high_pass_;
};

// Runs `signal` through the K-weighting filter a block at a time: `visit` receives the filtered
// signal in consecutive blocks, in order, so no filtered copy of the whole signal is made. The
// blocks are only valid during the call.
void k_weight_blocks(std::span<const float> signal, std::uint32_t sample_rate,
                     const std::function<void(std::span<const float>)>& visit);

}  // namespace tymbra::perceptual
