#pragma once
#include <array>
#include <cstddef>
#include <span>
#include <utility>

#include "tymbra/analyze/analysis_cache.hpp"
#include "tymbra/filters/mel.hpp"
#include "tymbra/filters/block_rows.hpp"

namespace tymbra::analyze {

// Read-only inputs shared by every frame of one analysis. Borrows its tables and signal.
struct FrameContext {
  std::size_t hop_length = 512;
  std::size_t n_fft = 2048;
  std::span<const float> padded;  // the signal with n_fft / 2 zeros before and after
  std::span<const float> window;  // n_fft values
  std::size_t n_bins = 1025;
  std::span<const float> bin_freqs;  // n_bins values, Hz
  bool needs_aggression = false;
  std::size_t high_band_start = 0;  // the first bin at 4 kHz or above
  bool extended = false;
  float rolloff_fraction = 0.85f;
  const filters::BlockRows* mel_bank = nullptr;     // of 128 rows at most; not owned, never null in use
  const filters::BlockRows* chroma_bank = nullptr;  // of 12 rows at most; not owned, never null in use
  std::span<const std::pair<std::size_t, std::size_t>> contrast_bands;
  float contrast_quantile = 0.02f;
  float reference_hz = 261.62561f;  // C4
  std::array<float, 4> harmonic_weights = {1.0f, 1.0f / 2.0f, 1.0f / 3.0f, 1.0f / 4.0f};
};

// The descriptors of one frame; members that were not computed are 0.
struct FrameResult {
  std::array<float, filters::kMelBands> mel_power{};  // one per mel row (held inline: no allocation a frame)
  std::array<float, kChromaBins> chroma{};           // extended
  std::array<float, kChromaBins> harmonic_chroma{};  // extended
  float centroid = 0.0f;  // Hz
  float rms = 0.0f;
  float bandwidth = 0.0f;  // Hz, extended
  float rolloff = 0.0f;    // Hz, extended
  float flatness = 0.0f;   // extended
  std::array<float, kContrastValues> contrast{};  // extended
  float dissonance = 0.0f;                        // 0..1, extended
  float crest_db = 0.0f;                          // aggression
  float high_band_ratio = 0.0f;                   // aggression and extended
  float high_band_flatness = 0.0f;
  float high_band_power = 0.0f;
  bool transformed = true;  // false when the frame's transform failed: every other member is then 0
  float peak_power_ratio = 0.0f;
};

// A context over `cache`'s tables and `padded` (both must outlive it).
FrameContext make_frame_context(const AnalysisCache& cache, std::span<const float> padded, bool extended,
                                bool needs_aggression);

// The descriptors of the n_fft samples of `frame`. Reads only the context and the frame, so any
// number of frames may run at once.
FrameResult analyze_frame(const FrameContext& context, std::span<const float> frame);

// The descriptors of frame `t` of `context.padded` (padded samples [t * hop, t * hop + n_fft)).
FrameResult analyze_frame(const FrameContext& context, std::size_t t);

}  // namespace tymbra::analyze
