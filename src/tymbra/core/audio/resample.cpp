/*
 * Changes the sample rate of a mono signal by one of three routes, chosen in resample: a plain
 * copy for equal rates, a short half-band filter when the rate is exactly halved, and the FFT
 * resampler for the rest. The half-band route computes each output independently, so any range of
 * outputs can be asked for; its middle part runs vectorised and its ends go through a
 * bounds-checked version. The FFT route is stateful: it must be fed in order and then flushed with
 * zeros.
 */
#include "tymbra/core/audio/resample.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "tymbra/core/audio/detail/fft_resampler.hpp"

namespace tymbra::core::audio {
namespace {

constexpr std::size_t kChunk = 1024;
// The centre plus twice the sum of the odd taps comes to about 1, so a constant signal keeps its
// level away from the ends.
constexpr float kCentreTap = 0.50080824f;
// Taps at offsets 1, 3, ..., 15; every even offset but the centre is zero.
constexpr float kOddTaps[8] = {0.3156196f,   -0.09693834f, 0.049098965f,  -0.026785038f,
                               0.014093889f, -0.006730092f, 0.0029373325f, -0.0017003973f};

std::expected<std::vector<float>, error::TymbraError> fft_resample(std::span<const float> signal,
                                                                  detail::FftResampler& resampler, std::uint32_t from,
                                                                  std::uint32_t to) {
  const auto feed = [&resampler](std::span<const float> chunk, std::vector<float>& out)
      -> std::expected<void, error::TymbraError> {
    if (auto done = resampler.process(chunk, out); !done) return std::unexpected(error::Fft{"resample: " + done.error()});
    return {};
  };
  // Rounded up: 1001 samples from 32000 to 24000 Hz give 750.75, so 751. An empty signal gives 0
  // and feeds nothing.
  const auto target = static_cast<std::size_t>(std::ceil(static_cast<double>(signal.size()) * (static_cast<double>(to) / from)));
  std::vector<float> out;
  // Room for the result, the delay and what one call may add beyond them.
  out.reserve(target + resampler.output_delay() + resampler.max_output_per_chunk(kChunk));
  std::vector<float> chunk(kChunk, 0.0f);
  std::size_t position = 0;
  bool delay_dropped = false;
  // The comparison is strict, so 1 to 1024 samples remain for the padded feed below: 2048 samples
  // make one pass here.
  while (signal.size() - position > kChunk) {
    if (auto done = feed(signal.subspan(position, kChunk), out); !done) return std::unexpected(done.error());
    position += kChunk;
    // Once enough output exists, the filter's delay is cut from its front (only while full chunks are fed).
    if (!delay_dropped && out.size() > resampler.output_delay()) {
      out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(resampler.output_delay()));
      delay_dropped = true;
    }
  }
  if (position < signal.size()) {
    std::fill(chunk.begin(), chunk.end(), 0.0f);
    std::copy(signal.begin() + static_cast<std::ptrdiff_t>(position), signal.end(), chunk.begin());
    if (auto done = feed(chunk, out); !done) return std::unexpected(done.error());
  }
  std::fill(chunk.begin(), chunk.end(), 0.0f);
  // Zeros push out what the resampler still holds; the surplus of the last block is trimmed after
  // the loop.
  while (out.size() < target) {
    if (auto done = feed(chunk, out); !done) return std::unexpected(done.error());
  }
  out.resize(target);
  return out;
}

}  // namespace

// Output i is centred on x[2 * i], which must exist because it is read unchecked. Neighbours
// outside the signal count as 0.
float halfband_sample(std::span<const float> x, std::size_t i) {
  const std::size_t n = x.size();
  const auto at = [&](std::ptrdiff_t j) { return j >= 0 && static_cast<std::size_t>(j) < n ? x[static_cast<std::size_t>(j)] : 0.0f; };
  const auto centre = static_cast<std::ptrdiff_t>(2 * i);
  float sum = kCentreTap * x[2 * i];
  for (std::ptrdiff_t k = 0; k < 8; ++k) {
    const std::ptrdiff_t offset = 2 * k + 1;
    sum += kOddTaps[k] * (at(centre - offset) + at(centre + offset));
  }
  return sum;
}

namespace {

// Outputs [begin, end) where every tap lies inside the signal, a chunk at a time: the chunk's
// even samples and the odd ones around them are first gathered apart, so that the taps read
// along contiguous values and the loop vectorises. Each output adds its terms in the order
// halfband_sample does.
__attribute__((target_clones("avx2", "default"))) void inner_halfband(const float* x, std::size_t begin,
                                                                     std::size_t end, float* out) {
  constexpr std::size_t kChunkOutputs = 256, kTaps = 8;
  std::array<float, kChunkOutputs> even;
  std::array<float, kChunkOutputs + 2 * kTaps - 1> odd;  // odd[m + kTaps] = x[2 (first + m) + 1]
  for (std::size_t first = begin; first < end; first += kChunkOutputs) {
    const std::size_t count = std::min(kChunkOutputs, end - first);
    for (std::size_t m = 0; m < count; ++m) even[m] = x[2 * (first + m)];
    // odd[0] is x[2 * first - 15], so `first` must be at least 8; halfband_samples ensures it.
    const float* odd_start = x + 2 * (first - kTaps) + 1;
    for (std::size_t m = 0; m < count + 2 * kTaps - 1; ++m) odd[m] = odd_start[2 * m];
    for (std::size_t m = 0; m < count; ++m) {
      float sum = kCentreTap * even[m];
      // For m = 0 and k = 0 this pairs odd[7] and odd[8], the samples just before and just after
      // the centre.
      for (std::size_t k = 0; k < kTaps; ++k) sum += kOddTaps[k] * (odd[m + kTaps - k - 1] + odd[m + kTaps + k]);
      out[first + m - begin] = sum;
    }
  }
}

}  // namespace

// `out` receives end - begin values, with output `begin` at index 0. The centre 2 * i of each
// output asked for must lie within `x`.
void halfband_samples(std::span<const float> x, std::size_t begin, std::size_t end, float* out) {
  // Where every tap lies inside the signal the bounds need no test.
  constexpr std::size_t kReach = 15;
  // Output 8 is the first whose taps fit, reaching down to x[1]; output 7 would need x[-1].
  const std::size_t inner_begin = std::clamp<std::size_t>((kReach + 1) / 2, begin, end);
  // The last tap needs 2 * i + 15 < size: 100 samples give 43, and output 42 reaches x[99].
  // Clamping to inner_begin leaves the middle empty for short signals.
  const std::size_t inner_end = std::clamp<std::size_t>(x.size() > kReach ? (x.size() - kReach + 1) / 2 : 0,
                                                        inner_begin, end);
  for (std::size_t i = begin; i < inner_begin; ++i) out[i - begin] = halfband_sample(x, i);
  inner_halfband(x.data(), inner_begin, inner_end, out + (inner_begin - begin));
  for (std::size_t i = inner_end; i < end; ++i) out[i - begin] = halfband_sample(x, i);
}

std::vector<float> halfband_decimate(std::span<const float> x) {
  // With an odd length the last sample goes unused: 5 samples give outputs centred on x[0] and
  // x[2], and the odd taps touch only odd indices.
  std::vector<float> out(x.size() / 2);
  halfband_samples(x, 0, out.size(), out.data());
  return out;
}

std::expected<std::vector<float>, error::TymbraError> resample(std::span<const float> signal, std::uint32_t from,
                                                               std::uint32_t to) {
  if (from == to) return std::vector<float>(signal.begin(), signal.end());
  // Doubled in 64 bits, as a 32-bit product would wrap for rates from 2^31 up.
  if (static_cast<std::uint64_t>(from) == 2ull * to) return halfband_decimate(signal);
  auto resampler = detail::FftResampler::create(from, to, kChunk);
  if (!resampler) return std::unexpected(error::Fft{"resampler init: " + resampler.error()});
  return fft_resample(signal, *resampler, from, to);
}

}  // namespace tymbra::core::audio
