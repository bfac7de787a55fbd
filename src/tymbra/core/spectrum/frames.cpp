#include "tymbra/core/spectrum/frames.hpp"

#include <algorithm>
#include <cstdlib>

#include "tymbra/dsp/windows/windows.hpp"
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

FramePower::FramePower(std::span<const float> window)
    : window_(window), frame_(window.size()), spectrum_(window.size() / 2 + 1), power_(window.size() / 2 + 1) {}

std::expected<std::span<const float>, error::TymbraError> FramePower::compute(std::span<const float> padded,
                                                                               std::size_t t) {
  const float* samples = padded.data() + t * kHopLength;
  for (std::size_t i = 0; i < frame_.size(); ++i) frame_[i] = samples[i] * window_[i];
  if (auto done = fft::rfft(frame_, spectrum_); !done) return std::unexpected(std::move(done.error()));
  for (std::size_t k = 0; k < spectrum_.size(); ++k) {
    const float re = spectrum_[k].real(), im = spectrum_[k].imag();
    power_[k] = re * re + im * im;
  }
  return std::span<const float>(power_);
}

std::expected<types::Matrix, error::TymbraError> mel_power_spectrogram(std::span<const float> signal,
                                                                      std::uint32_t sample_rate) {
  const auto rate = static_cast<float>(sample_rate);
  const auto rows = filters::sparse_rows(filters::mel(rate, kFrameLength, rate / 2.0f));
  const std::vector<float> padded = pad_signal(signal);
  const std::size_t frames = frame_count(signal.size());
  FramePower frame_power(analysis_window());
  types::Matrix mel_power(rows.size(), frames);
  for (std::size_t t = 0; t < frames; ++t) {
    auto power = frame_power.compute(padded, t);
    if (!power) return std::unexpected(std::move(power.error()));
    for (std::size_t m = 0; m < rows.size(); ++m) mel_power.at(m, t) = rows[m].apply(*power);
  }
  return mel_power;
}

}  // namespace tymbra::core::spectrum
