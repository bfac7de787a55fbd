#include "tymbra/core/spectrum/frames.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "tymbra/dsp/lanes.hpp"
#include "tymbra/dsp/windows/windows.hpp"
#include "tymbra/filters/block_rows.hpp"
#include "tymbra/filters/mel.hpp"
#include "tymbra/filters/sparse_row.hpp"
#include "tymbra/util/utils/pad_center.hpp"

namespace tymbra::core::spectrum {

std::vector<float> pad_signal(std::span<const float> signal) {
  std::vector<float> padded(signal.size() + kFrameLength, 0.0f);
  std::copy(signal.begin(), signal.end(), padded.begin() + kFrameLength / 2);
  return padded;
}

std::span<const float> padded_frame(std::span<const float> signal, std::size_t t, std::span<float, kFrameLength> edge) {
  constexpr std::size_t kPad = kFrameLength / 2;
  const std::size_t start = t * kHopLength;  // in padded coordinates
  if (start >= kPad && start - kPad + kFrameLength <= signal.size()) return signal.subspan(start - kPad, kFrameLength);
  for (std::size_t k = 0; k < kFrameLength; ++k) {
    const std::size_t p = start + k;
    edge[k] = p >= kPad && p - kPad < signal.size() ? signal[p - kPad] : 0.0f;
  }
  return edge;
}

const std::vector<float>& analysis_window() {
  static const std::vector<float> window = [] {
    auto hann = dsp::windows::get_window(types::NamedWindow{"hann"}, kFrameLength);
    auto padded = hann ? util::utils::pad_center(*hann, kFrameLength) : std::unexpected(hann.error());
    if (!padded) std::abort();  // a Hann window of a fixed valid length cannot fail
    return *padded;
  }();
  return window;
}

namespace {

// Frames whose mel values are gathered before they are stored: a row's values for 16 frames fill
// one 64-byte line, where storing frame by frame would write one value into each of 128 rows far
// apart.
constexpr std::size_t kFramesPerStore = 16;

// The windowed frame and the bins' powers, plain loops the compiler vectorises for each width.
__attribute__((target_clones("avx2", "default"))) void window_frame(const float* frame, const float* window,
                                                                    float* windowed) {
  for (std::size_t i = 0; i < kFrameLength; ++i) windowed[i] = frame[i] * window[i];
}

__attribute__((target_clones("avx2", "default"))) void bin_powers(const fft::Complex* bins, float* power) {
  const auto* parts = reinterpret_cast<const float*>(bins);  // re, im of each bin in turn
  for (std::size_t k = 0; k < kFrequencyBins; ++k) {
    const float re = parts[2 * k], im = parts[2 * k + 1];
    power[k] = re * re + im * im;
  }
}

// The mel bank applied to one frame's powers, its lane loops built for each width.
__attribute__((target_clones("avx2", "default"), flatten)) void apply_bank(const filters::BlockRows& bank,
                                                                           const float* power, float* out) {
  filters::apply_block_rows(bank, power, out);
}

// The mel values of `count` gathered frames into the columns of `mel_power` from `first` on.
void store_frames(const std::vector<float>& gathered, std::size_t count, std::size_t first, types::Matrix& mel_power) {
  for (std::size_t m = 0; m < mel_power.rows; ++m) {
    float* row = mel_power.row(m).data() + first;
    for (std::size_t i = 0; i < count; ++i) row[i] = gathered[i * mel_power.rows + m];
  }
}

}  // namespace

FramePower::FramePower(std::span<const float> window)
    : window_(window), frame_(kFrameLength), spectrum_(kFrequencyBins), power_(kFrequencyBins + dsp::kLanes, 0.0f) {}

std::expected<std::span<const float>, error::TymbraError> FramePower::compute(std::span<const float> frame) {
  window_frame(frame.data(), window_.data(), frame_.data());
  if (auto done = fft::rfft(frame_, spectrum_); !done) return std::unexpected(std::move(done.error()));
  bin_powers(spectrum_.data(), power_.data());
  return std::span<const float>(power_).first(kFrequencyBins);
}

std::expected<types::Matrix, error::TymbraError> mel_power_spectrogram(std::span<const float> signal,
                                                                      std::uint32_t sample_rate) {
  const auto rate = static_cast<float>(sample_rate);
  const auto rows = filters::sparse_rows(filters::mel(rate, kFrameLength, rate / 2.0f));
  const filters::BlockRows bank = filters::block_rows(rows);
  const std::size_t frames = frame_count(signal.size());
  FramePower frame_power(analysis_window());
  types::Matrix mel_power(rows.size(), frames);
  std::vector<float> gathered(kFramesPerStore * rows.size());
  std::array<float, kFrameLength> edge;
  for (std::size_t first = 0; first < frames; first += kFramesPerStore) {
    const std::size_t count = std::min(kFramesPerStore, frames - first);
    for (std::size_t i = 0; i < count; ++i) {
      auto power = frame_power.compute(padded_frame(signal, first + i, edge));
      if (!power) return std::unexpected(std::move(power.error()));
      apply_bank(bank, power->data(), gathered.data() + i * rows.size());
    }
    store_frames(gathered, count, first, mel_power);
  }
  return mel_power;
}

}  // namespace tymbra::core::spectrum
