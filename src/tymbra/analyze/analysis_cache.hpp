#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "tymbra/filters/block_rows.hpp"
#include "tymbra/filters/sparse_row.hpp"
#include "tymbra/types/matrix.hpp"

namespace tymbra::analyze {

// Analysis geometry shared by the per-frame stage and the descriptors built on it.
inline constexpr std::size_t kChromaBins = 12;
inline constexpr std::size_t kMfccCoefficients = 13;
inline constexpr std::size_t kContrastBands = 6;
inline constexpr std::size_t kContrastValues = kContrastBands + 1;  // the bands and the log mean magnitude

// The tables of one sample rate that every frame of an analysis reads. Immutable once built.
struct AnalysisCache {
  std::vector<filters::SparseRow> mel_rows;     // 128 mel bands, positive spans
  std::vector<filters::SparseRow> chroma_rows;  // 12 pitch classes, row 0 = C, positive spans
  filters::BlockRows mel_bank;     // mel_rows a lane block at a time
  filters::BlockRows chroma_bank;  // chroma_rows a lane block at a time
  std::vector<std::pair<std::size_t, std::size_t>> contrast_bands;  // 6 bin ranges, end exclusive
  std::vector<float> bin_freqs;  // 1025 bin centre frequencies, Hz
  std::vector<float> window;     // periodic Hann window of 2048
  types::Matrix dct;             // 13 x 128 orthonormal DCT-II basis
  std::size_t n_fft = 2048;
  std::uint32_t sample_rate = 0;
  std::size_t n_mels = 128;
  std::array<float, 4> harmonic_weights = {1.0f, 1.0f / 2.0f, 1.0f / 3.0f, 1.0f / 4.0f};
};

// Builds the tables for `sample_rate` (> 0).
AnalysisCache build_analysis_cache(std::uint32_t sample_rate);

// The 12 x 1025 pitch-class filter bank (before cutting to positive spans): Gaussian bumps
// around each pitch class in every octave, columns normalised to unit sum, then weighted
// towards the middle octaves. Column 0 is all zero.
types::Matrix chroma_filter_bank(std::uint32_t sample_rate);

}  // namespace tymbra::analyze
