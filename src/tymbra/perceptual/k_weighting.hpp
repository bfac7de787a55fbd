#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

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

 private:
  Biquad shelf_, high_pass_;
};

// A running sum of squares, kept only at every multiple of `grid` frames and at the end.
struct RunningSquares {
  explicit RunningSquares(std::size_t grid) : grid(grid), to_grid(grid), at_grid{0.0} {}
  std::size_t grid;
  std::size_t count = 0;        // frames summed
  std::size_t to_grid;          // frames still to sum before the next multiple of `grid`
  std::vector<double> at_grid;  // at_grid[i]: the sum over the first i * grid frames
  double total = 0.0;
  double at(std::size_t position) const { return position == count ? total : at_grid[position / grid]; }
  // Notes that `n` more frames, at most to_grid, brought the sum to `sum`.
  void advance(std::size_t n, double sum);
};

// The K-weighted energy of two channels: each frame's two filtered squares, added together in
// double precision, then to a running sum in frame order, as two KWeighting filters and a loop
// would give it to the bit. Three stages kLag frames apart step side by side in the lanes of one
// vector, so that none waits on another: a frame through both shelves, the shelves' outputs of
// kLag frames before through both high passes, and the squares of the high passes' outputs of
// kLag frames before that into the sum. A frame reaches the sum 2 * kLag frames after it is
// added; finish sums the rest.
class PairSquares {
 public:
  static constexpr std::size_t kLag = 2048;
  explicit PairSquares(std::uint32_t sample_rate);
  // Takes `n` frames, `left[i]` and `right[i]` each.
  void add(const float* left, const float* right, std::size_t n, RunningSquares& sums);
  // Sums the frames still held. Nothing may be added after.
  void finish(RunningSquares& sums);

 private:
  Biquad shelf_left_, shelf_right_, pass_left_, pass_right_;
  // Rings of kLag frames, a frame's slot its index modulo kLag: in each, the shelves' outputs of
  // kLag frames before, and the high passes' outputs of 2 * kLag frames before, left then right.
  std::vector<float> shelved_;
  std::vector<float> passed_;
  std::size_t frames_ = 0;  // frames taken
};

// Runs `signal` through the K-weighting filter a block at a time: `visit` receives the filtered
// signal in consecutive blocks, in order, so no filtered copy of the whole signal is made. The
// blocks are only valid during the call.
void k_weight_blocks(std::span<const float> signal, std::uint32_t sample_rate,
                     const std::function<void(std::span<const float>)>& visit);

}  // namespace tymbra::perceptual
