/*
 * Builds the constant tables that the frame analysis and the summary look up. cache() runs build()
 * on first use and returns the same object afterwards. Order matters inside build(): the block
 * form of the mel bank is made from the finished rows, and the contrast bands are searched for in
 * the finished bin frequencies.
 */
#include "tymbra/analyze/aggression_dsp/aggression_cache.hpp"

#include <cmath>

#include "tymbra/core/spectrum/frames.hpp"
#include "tymbra/filters/mel.hpp"

namespace tymbra::analyze::aggression_dsp {
namespace {

// Neighbouring edges differ by a factor of about 1.95, so the bands are equally wide on a
// logarithmic scale.
constexpr float kContrastEdges[kContrastBands + 1] = {200.0f,     390.1708f,  761.16626f,
                                                      1484.9242f, 2896.8706f, 5651.3706f};

std::size_t first_bin_at_or_above(const std::vector<float>& freqs, float hz, std::size_t none) {
  for (std::size_t k = 0; k < freqs.size(); ++k) {
    if (freqs[k] >= hz) return k;
  }
  return none;
}

AggressionCache build() {
  AggressionCache c;
  c.mel_rows = filters::sparse_rows(filters::mel(static_cast<float>(kAggressionRate), core::spectrum::kFrameLength,
                                                 static_cast<float>(kAggressionRate) / 2.0f));
  c.mel_bank = filters::block_rows(c.mel_rows);
  for (std::size_t k = 0; k < 128; ++k) {
    c.dct0[k] = 0.08838835f;
    c.dct2[k] = 0.125f * std::cos(2.0f * static_cast<float>(M_PI) * static_cast<float>(2 * k + 1) / 256.0f);
  }
  c.bin_freqs.resize(core::spectrum::kFrequencyBins);
  for (std::size_t k = 0; k + 1 < c.bin_freqs.size(); ++k) {
    c.bin_freqs[k] = static_cast<float>(k) * 22050.0f * (1.0f / 2048.0f);
  }
  c.bin_freqs.back() = 11025.0f;
  c.window = core::spectrum::analysis_window();
  for (std::size_t b = 0; b < kContrastBands; ++b) {
    // Bins lie about 10.77 Hz apart, so 200 Hz gives bin 19 and 390.17 Hz gives bin 37: the first
    // band is [19, 37), and the next starts at 37.
    const std::size_t start = first_bin_at_or_above(c.bin_freqs, kContrastEdges[b], 0);
    const std::size_t end = first_bin_at_or_above(c.bin_freqs, kContrastEdges[b + 1], c.bin_freqs.size());
    c.contrast_bands[b] = {start, end};
  }
  return c;
}

}  // namespace

const AggressionCache& cache() {
  static const AggressionCache AGGRESSION_CACHE = build();
  return AGGRESSION_CACHE;
}

}  // namespace tymbra::analyze::aggression_dsp
