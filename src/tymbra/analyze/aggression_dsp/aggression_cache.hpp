#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "tymbra/filters/block_rows.hpp"
#include "tymbra/filters/sparse_row.hpp"

namespace tymbra::analyze::aggression_dsp {

inline constexpr std::uint32_t kAggressionRate = 22050;
inline constexpr std::size_t kContrastBands = 5;

// The tables of the aggression pass at 22050 Hz, built once per process. Read-only.
struct AggressionCache {
  std::vector<filters::SparseRow> mel_rows;  // 128 Slaney bands, 0..11025 Hz
  filters::BlockRows mel_bank;               // mel_rows a lane block at a time
  std::array<float, 128> dct0{};             // row 0 of the orthonormal DCT-II
  std::array<float, 128> dct2{};             // row 2
  std::vector<float> bin_freqs;              // 1025 values, the last exactly 11025 Hz
  std::vector<float> window;                 // periodic Hann of 2048
  std::array<std::pair<std::size_t, std::size_t>, kContrastBands> contrast_bands{};  // [start, end)
};

// The process-wide tables, built on first use (concurrent first users wait).
const AggressionCache& cache();

}  // namespace tymbra::analyze::aggression_dsp
