#include "tymbra/perceptual/k_weighting.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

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

// Both sections of two channels in the four lanes of one vector: the first channel's shelf in
// lane 0, the second's in lane 1, their high passes in lanes 2 and 3. A high pass takes its
// shelf's output of two frames before, which the vector holds as the shelves' second-last
// outputs: so a step waits on the step before it only through each lane's own last output, as
// Biquad::step does, and not also through the shelf's output of the same frame. Each lane takes
// the operations of Biquad::step in its order, so the results are those of the sections stepped
// one by one, in a quarter of the instructions.
struct Cascade {
  Quad b0, b1, b2, a1, a2, x1, x2, y1, y2;
  Cascade(const Biquad& shelf_a, const Biquad& shelf_b, const Biquad& pass_a, const Biquad& pass_b)
      : b0{shelf_a.b0, shelf_b.b0, pass_a.b0, pass_b.b0}, b1{shelf_a.b1, shelf_b.b1, pass_a.b1, pass_b.b1},
        b2{shelf_a.b2, shelf_b.b2, pass_a.b2, pass_b.b2}, a1{shelf_a.a1, shelf_b.a1, pass_a.a1, pass_b.a1},
        a2{shelf_a.a2, shelf_b.a2, pass_a.a2, pass_b.a2}, x1{shelf_a.x1, shelf_b.x1, pass_a.x1, pass_b.x1},
        x2{shelf_a.x2, shelf_b.x2, pass_a.x2, pass_b.x2}, y1{shelf_a.y1, shelf_b.y1, pass_a.y1, pass_b.y1},
        y2{shelf_a.y2, shelf_b.y2, pass_a.y2, pass_b.y2} {}
  // Steps each lane with its own input.
  Quad step(Quad x) {
    const Quad y = ((b0 * x + b1 * x1) + (b2 * x2 - a2 * y2)) - a1 * y1;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
  // Steps the shelves with the frame (`a`, `b`) and the high passes with the shelves' outputs of
  // two frames before; lanes 2 and 3 of the result are those high passes' outputs.
  Quad step(float a, float b) { return step(__builtin_shufflevector(Quad{a, b}, y2, 0, 1, 4, 5)); }
  void keep_state(Biquad& shelf_a, Biquad& shelf_b, Biquad& pass_a, Biquad& pass_b) const {
    Biquad* sections[] = {&shelf_a, &shelf_b, &pass_a, &pass_b};
    for (int lane = 0; lane < 4; ++lane) {
      sections[lane]->x1 = x1[lane];
      sections[lane]->x2 = x2[lane];
      sections[lane]->y1 = y1[lane];
      sections[lane]->y2 = y2[lane];
    }
  }
};

// Filters `n` frames of two channels, `a` through `shelf_a` and `pass_a` and `b` through
// `shelf_b` and `pass_b`, handing each frame's outputs to `take(frame, a_out, b_out)` in frame
// order, after the frame's input has been read. The shelves take the first two frames alone, the
// cascade runs behind them, and the high passes take the last two frames alone, so that all four
// sections end on the last frame.
template <class Take>
[[gnu::always_inline]] inline void step_pair(Biquad& shelf_a, Biquad& pass_a, Biquad& shelf_b, Biquad& pass_b,
                                             const float* a, const float* b, std::size_t n, Take&& take) {
  if (n == 0) return;
  const std::size_t lead = std::min<std::size_t>(n, 2);
  for (std::size_t i = 0; i < lead; ++i) {
    shelf_a.step(a[i]);
    shelf_b.step(b[i]);
  }
  Cascade cascade(shelf_a, shelf_b, pass_a, pass_b);
  for (std::size_t i = lead; i < n; ++i) {
    const Quad y = cascade.step(a[i], b[i]);
    take(i - 2, y[2], y[3]);
  }
  cascade.keep_state(shelf_a, shelf_b, pass_a, pass_b);
  if (lead == 2) {
    const float second_last_a = pass_a.step(shelf_a.y2), second_last_b = pass_b.step(shelf_b.y2);
    take(n - 2, second_last_a, second_last_b);
  }
  const float last_a = pass_a.step(shelf_a.y1), last_b = pass_b.step(shelf_b.y1);
  take(n - 1, last_a, last_b);
}

using Pair = float __attribute__((vector_size(2 * sizeof(float))));

// Steps `n` frames through the pipeline's stages: frame i's shelves take `left[i]` and `right[i]`
// and its high passes the shelves' outputs in shelved[2i] and shelved[2i + 1], which the
// shelves' own outputs then replace; the high passes' outputs replace passed[2i] and
// passed[2i + 1] once those have been squared into the sum. The cascade is stepped in a local
// copy, which stays in registers: the rings could alias it, so every step would store it.
// Vector instructions of three operands keep its states where they are instead of copying them
// before each product. Neither build fuses a multiplication with an addition, so both give the
// same results.
__attribute__((target_clones("avx2", "default"))) double step_stages(Cascade& state, const float* left,
                                                                     const float* right, float* shelved,
                                                                     float* passed, std::size_t n, double sum) {
  Cascade cascade = state;
  for (std::size_t i = 0; i < n; ++i) {
    Pair shelf_outputs;
    std::memcpy(&shelf_outputs, shelved + 2 * i, sizeof shelf_outputs);
    const Quad y = cascade.step(__builtin_shufflevector(Pair{left[i], right[i]}, shelf_outputs, 0, 1, 2, 3));
    const Pair shelves = __builtin_shufflevector(y, y, 0, 1), passes = __builtin_shufflevector(y, y, 2, 3);
    std::memcpy(shelved + 2 * i, &shelves, sizeof shelves);
    const double a = passed[2 * i], b = passed[2 * i + 1];
    sum += a * a + b * b;
    std::memcpy(passed + 2 * i, &passes, sizeof passes);
  }
  state = cascade;
  return sum;
}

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

// The states are worked on in local copies, as in run.
void KWeighting::run_pair(KWeighting& first, std::span<float> left, KWeighting& second, std::span<float> right) {
  Biquad shelf_a = first.shelf_, pass_a = first.high_pass_, shelf_b = second.shelf_, pass_b = second.high_pass_;
  float* a = left.data();
  float* b = right.data();
  step_pair(shelf_a, pass_a, shelf_b, pass_b, a, b, left.size(), [a, b](std::size_t i, float y_a, float y_b) {
    a[i] = y_a;
    b[i] = y_b;
  });
  first.shelf_ = shelf_a;
  first.high_pass_ = pass_a;
  second.shelf_ = shelf_b;
  second.high_pass_ = pass_b;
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

void RunningSquares::advance(std::size_t n, double sum) {
  total = sum;
  count += n;
  to_grid -= n;
  if (to_grid == 0) {
    at_grid.push_back(total);
    to_grid = grid;
  }
}

PairSquares::PairSquares(std::uint32_t sample_rate)
    : shelf_left_(high_shelf(sample_rate)), shelf_right_(shelf_left_), pass_left_(high_pass(sample_rate)),
      pass_right_(pass_left_), shelved_(2 * kLag, 0.0f), passed_(2 * kLag, 0.0f) {}

// The frames are stepped in parts that neither wrap around the rings nor cross a grid point of
// the sum. The sum's frame is 2 * kLag behind: before the stages have filled, it is a frame
// before the first, whose high passes' outputs are zeros from filters at rest, which leave the
// sum as it is and are not noted.
void PairSquares::add(const float* left, const float* right, std::size_t n, RunningSquares& sums) {
  while (n > 0) {
    const std::size_t slot = frames_ % kLag;
    std::size_t part = std::min(n, kLag - slot);
    const bool summing = frames_ >= 2 * kLag;
    part = summing ? std::min(part, sums.to_grid) : std::min(part, 2 * kLag - frames_);
    Cascade cascade(shelf_left_, shelf_right_, pass_left_, pass_right_);
    const double sum = step_stages(cascade, left, right, shelved_.data() + 2 * slot, passed_.data() + 2 * slot, part,
                                   sums.total);
    cascade.keep_state(shelf_left_, shelf_right_, pass_left_, pass_right_);
    if (summing) sums.advance(part, sum);
    left += part;
    right += part;
    n -= part;
    frames_ += part;
  }
}

// Zeros after the last frame carry every frame through the stages; what they make of the
// filters is never summed.
void PairSquares::finish(RunningSquares& sums) {
  if (frames_ == 0) return;
  const std::vector<float> zeros(kLag, 0.0f);
  for (int i = 0; i < 2; ++i) add(zeros.data(), zeros.data(), kLag, sums);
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
