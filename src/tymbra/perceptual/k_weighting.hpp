#pragma once
#include <cstdint>
#include <functional>
#include <span>

namespace tymbra::perceptual {

// One second-order section in transposed direct form II, in single precision; its state carries
// over from one call to the next.
class Biquad {
 public:
  Biquad(float b0, float b1, float b2, float a1, float a2) : b0_(b0), b1_(b1), b2_(b2), a1_(a1), a2_(a2) {}
  float step(float x) {
    const float y = b0_ * x + z1_;
    z1_ = b1_ * x - a1_ * y + z2_;
    z2_ = b2_ * x - a2_ * y;
    return y;
  }

 private:
  float b0_, b1_, b2_, a1_, a2_;
  float z1_ = 0.0f, z2_ = 0.0f;
};

// The loudness K-weighting filter (a high shelf, then a high pass) designed for one sample rate,
// for one channel from a zero state: consecutive calls filter consecutive stretches of it.
class KWeighting {
 public:
  explicit KWeighting(std::uint32_t sample_rate);
  // Filters `samples` in place.
  void run(std::span<float> samples);
  // Filters `left` with `first` and `right` (as long as `left`) with `second`, in place: the
  // same results as two runs, in about the time of one, as each filter's steps wait on the
  // previous step's result and the other's fill those waits.
  static void run_pair(KWeighting& first, std::span<float> left, KWeighting& second, std::span<float> right);
  // Filters `samples` without keeping the result: adds each filtered sample's square to `sum`,
  // in order, in double precision, and returns the sum.
  double add_squares(std::span<const float> samples, double sum);
  // The same for two channels, `left` through `first` and `right` (as long) through `second`:
  // each frame's two squares are added together, then to `sum`. The filters run interleaved as
  // in run_pair, and the additions fill the time the filters' steps wait.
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
