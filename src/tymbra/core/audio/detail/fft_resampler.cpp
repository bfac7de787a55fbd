/*
 * Converts a sample stream between two rates by overlap-add in the frequency domain. create picks
 * block sizes in the exact ratio of the rates and designs the low-pass once; process then queues
 * input and hands each full block to process_block, which filters its spectrum, resizes it to the
 * output length and transforms it back. Pending input and the overlap tail carry over between
 * calls, so one instance serves one continuous signal, fed in order.
 */
#include "tymbra/core/audio/detail/fft_resampler.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

#include <fmt/format.h>

namespace tymbra::core::audio::detail {
namespace {

// Four-term Blackman-Harris coefficients; the window is applied squared.
constexpr double kBlackmanHarris[4] = {0.35875, 0.48829, 0.14128, 0.01168};

// The periodic form, dividing by length rather than length - 1: it starts at 0.00006 for j = 0 and
// peaks at 1 for j = length / 2.
double blackman_harris(std::size_t j, std::size_t length) {
  const double x = 2.0 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(length);
  return kBlackmanHarris[0] - kBlackmanHarris[1] * std::cos(x) + kBlackmanHarris[2] * std::cos(2 * x) -
         kBlackmanHarris[3] * std::cos(3 * x);
}

std::expected<void, std::string> transform_failure(std::expected<void, error::TymbraError> done) {
  if (done) return {};
  return std::unexpected(done.error().message());
}

}  // namespace

std::expected<FftResampler, std::string> FftResampler::create(std::uint32_t from, std::uint32_t to, std::size_t chunk) {
  if (from == 0 || to == 0) {
    return std::unexpected(fmt::format(
        "Input and output sample rates must both be > 0. Provided input: {}, provided output: {}", from, to));
  }
  const std::uint32_t g = std::gcd(from, to);
  // From 44100 to 48000 with a chunk of 1024, g is 300 and the reduced ratio 147:160; 1024 / 147
  // rounds up to 7, giving blocks of 1029 in and 1120 out. Whole multiples keep the output count
  // exact, with no drift.
  const auto blocks = static_cast<std::size_t>(std::ceil(static_cast<float>(chunk) / static_cast<float>(from / g)));
  FftResampler resampler(blocks * (from / g), blocks * (to / g));
  if (auto designed = resampler.design_filter(); !designed) return std::unexpected(std::move(designed.error()));
  return resampler;
}

FftResampler::FftResampler(std::size_t block_in, std::size_t block_out)
    : block_in_(block_in),
      block_out_(block_out),
      overlap_(block_out, 0.0f),
      filter_(block_in + 1),
      time_in_(2 * block_in),
      spectrum_in_(block_in + 1),
      spectrum_out_(block_out + 1),
      time_out_(2 * block_out) {}

// A low-pass of block_in_ taps centred so that its delay is exactly output_delay() output samples,
// normalised to unity gain at 0 Hz.
std::expected<void, std::string> FftResampler::design_filter() {
  const double ratio = static_cast<double>(block_out_) / static_cast<double>(block_in_);
  const double smaller_block = static_cast<double>(std::min(block_in_, block_out_));
  // The min lowers the cutoff to the output's Nyquist limit when downsampling. The power term
  // leaves room for the filter's slope and nears 1 as blocks grow: about 0.986 for a smaller block
  // of 1029.
  const double cutoff = std::pow(0.4, 16.0 / smaller_block) * 0.5 * std::min(1.0, ratio);  // cycles per input sample
  const double centre = static_cast<double>(output_delay()) / ratio;
  std::vector<double> taps(block_in_);
  double sum = 0.0;
  for (std::size_t j = 0; j < block_in_; ++j) {
    const double t = static_cast<double>(j) - centre;
    // At t = 0 the quotient would be 0 / 0, so its limit is used.
    const double sinc = t == 0.0 ? 2.0 * cutoff : std::sin(2.0 * std::numbers::pi * cutoff * t) / (std::numbers::pi * t);
    const double window = blackman_harris(j, block_in_);
    taps[j] = sinc * window * window;
    sum += taps[j];
  }
  std::fill(time_in_.begin(), time_in_.end(), 0.0f);
  for (std::size_t j = 0; j < block_in_; ++j) time_in_[j] = static_cast<float>(taps[j] / sum);
  return transform_failure(fft::rfft(time_in_, filter_));
}

std::expected<void, std::string> FftResampler::process(std::span<const float> input, std::vector<float>& out) {
  pending_.insert(pending_.end(), input.begin(), input.end());
  std::size_t used = 0;
  // With block_in_ at 1029, 2500 queued samples make two blocks and leave 442 waiting for a later
  // call.
  for (; pending_.size() - used >= block_in_; used += block_in_) {
    if (auto done = process_block(pending_.data() + used, out); !done) return done;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
  return {};
}

std::expected<void, std::string> FftResampler::process_block(const float* block, std::vector<float>& out) {
  std::copy(block, block + block_in_, time_in_.begin());
  // The zero half gives the convolution room: 1029 samples through 1029 taps span 2057, which fits
  // in 2058 without wrapping round.
  std::fill(time_in_.begin() + static_cast<std::ptrdiff_t>(block_in_), time_in_.end(), 0.0f);
  if (auto done = transform_failure(fft::rfft(time_in_, spectrum_in_)); !done) return done;
  const std::size_t shared = std::min(block_in_, block_out_) + 1;
  std::fill(spectrum_out_.begin(), spectrum_out_.end(), fft::Complex{});
  // Bin k means the same frequency on both sides, as the block sizes are in the ratio of the
  // rates. Bins beyond the shorter spectrum are dropped or stay zero.
  for (std::size_t k = 0; k < shared; ++k) spectrum_out_[k] = spectrum_in_[k] * filter_[k];
  // The last bin of a real signal's even-length spectrum must be real, which a bin cut from a
  // longer spectrum need not be.
  spectrum_out_.back().imag(0.0f);
  if (auto done = transform_failure(fft::irfft(spectrum_out_, time_out_)); !done) return done;
  const float scale = 1.0f / static_cast<float>(2 * block_in_);
  for (std::size_t i = 0; i < block_out_; ++i) out.push_back(time_out_[i] * scale + overlap_[i]);
  // The second half belongs to the time of the next block, which adds it to its own first half.
  for (std::size_t i = 0; i < block_out_; ++i) overlap_[i] = time_out_[block_out_ + i] * scale;
  return {};
}

}  // namespace tymbra::core::audio::detail
