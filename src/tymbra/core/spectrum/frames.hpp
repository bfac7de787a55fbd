#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "tymbra/core/fft/rfft.hpp"
#include "tymbra/error/tymbra_error.hpp"
#include "tymbra/types/matrix.hpp"

namespace tymbra::core::spectrum {

// The analysis frame geometry: 2048-sample frames at a hop of 512, centred by padding the
// signal with 1024 zeros on each side. Frame t covers padded samples [512 t, 512 t + 2048) and
// is centred on signal sample 512 t, i.e. the time t * 512 / sample_rate seconds.
inline constexpr std::size_t kFrameLength = 2048;
inline constexpr std::size_t kHopLength = 512;
inline constexpr std::size_t kFrequencyBins = kFrameLength / 2 + 1;

// T = floor(n / 512) + 1 frames for a signal of n samples.
inline std::size_t frame_count(std::size_t samples) { return samples / kHopLength + 1; }

// The signal with kFrameLength / 2 zeros before and after it.
std::vector<float> pad_signal(std::span<const float> signal);

// Frame t of the padded signal without a padded copy: a view into `signal` where the frame lies
// inside it, else `edge` filled with the frame's samples and zeros.
std::span<const float> padded_frame(std::span<const float> signal, std::size_t t, std::span<float, kFrameLength> edge);

// The periodic Hann window of the analysis frames (length 2048, centred).
const std::vector<float>& analysis_window();

// Computes frame power spectra one frame at a time, reusing its buffers. Not thread-safe: use
// one per thread.
class FramePower {
 public:
  // `window` has kFrameLength values and must outlive this object.
  explicit FramePower(std::span<const float> window);
  // |X[k]|^2 for k = 0..1024 of `frame` (kFrameLength samples) windowed; valid until the next
  // call. The values are followed by dsp::kLanes zeros, so that a filter bank may read a whole
  // lane block past the last bin.
  [[nodiscard]] std::expected<std::span<const float>, error::TymbraError> compute(std::span<const float> frame);

 private:
  std::span<const float> window_;
  fft::AlignedVector<float> frame_;
  fft::AlignedVector<fft::Complex> spectrum_;
  std::vector<float> power_;
};

// The 128 x T mel power spectrogram of `signal`: frames as above, Hann window, real FFT, power,
// and the mel bank of (sample_rate, 2048, sample_rate / 2) applied as sparse rows.
[[nodiscard]] std::expected<types::Matrix, error::TymbraError> mel_power_spectrogram(std::span<const float> signal,
                                                                                     std::uint32_t sample_rate);

}  // namespace tymbra::core::spectrum
