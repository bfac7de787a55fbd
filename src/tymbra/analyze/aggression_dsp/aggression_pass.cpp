/*
 * Runs the whole aggression analysis of a signal: frames are measured in blocks, merged into
 * running totals, and summarised at the end. Both entry points share that path; they differ in
 * whether the 22050 Hz samples already exist or are decimated block by block. Blocks have to be
 * merged in frame order, because the series are appended to. A process-wide counter decides at the
 * start of a pass whether it may use the thread pool.
 */
#include "tymbra/analyze/aggression_dsp/aggression_pass.hpp"

#include <algorithm>
#include <cmath>

#include "tymbra/analyze/aggression_dsp/aggression_cache.hpp"
#include "tymbra/analyze/aggression_dsp/aggression_stats.hpp"
#include "tymbra/analyze/aggression_dsp/evidence_series.hpp"
#include "tymbra/analyze/detail/frame_spectrum.hpp"
#include "tymbra/analyze/dynamic_range.hpp"
#include "tymbra/beat/beat_track.hpp"
#include "tymbra/core/audio/resample.hpp"
#include "tymbra/core/spectrum/frames.hpp"
#include "tymbra/dsp/decibels.hpp"
#include "tymbra/dsp/row_totals.hpp"
#include "tymbra/onset/onset_detect.hpp"
#include "tymbra/onset/onset_strength.hpp"
#include "tymbra/perceptual/danceability.hpp"
#include "tymbra/perceptual/energy_score.hpp"

namespace tymbra::analyze::aggression_dsp {

std::atomic<int> ACTIVE_ANALYSES{0};

namespace {

using aggression::EvidenceSummary;

// 15872 samples are 31 hops of 512, which makes 32 frames.
constexpr std::size_t kParallelFromSamples = 15872;

// Counts a pass in for as long as the guard lives. fetch_add returns the count before the
// increment, so `alone` is true just for a pass that found none running; it is not updated when
// others start later. The destructor counts the pass out on error returns too, and copying is
// forbidden because a copy would count it out twice.
struct PassGuard {
  bool alone;
  PassGuard() : alone(ACTIVE_ANALYSES.fetch_add(1) == 0) {}
  ~PassGuard() { ACTIVE_ANALYSES.fetch_sub(1); }
  PassGuard(const PassGuard&) = delete;
  PassGuard& operator=(const PassGuard&) = delete;
};

// Per-frame series of the frames, one vector per measurement.
struct Series {
  std::vector<float> rms, crest, dissonance, ratio, flatness, power, peak;
};

// What the summary needs of the frames, merged a block of frames at a time so that the frames
// themselves are never all held at once.
struct FrameTotals {
  types::Matrix mel_power;  // 128 x T
  Series series;
  // Sums over the merged frames, like `contrast`; spectral_summary divides them by the frame
  // count.
  float centroid = 0.0f, bandwidth = 0.0f;
  std::array<float, 5> contrast{};

  explicit FrameTotals(std::size_t frames) : mel_power(128, frames) {
    for (auto* v : {&series.rms, &series.crest, &series.dissonance, &series.ratio, &series.flatness, &series.power,
                    &series.peak}) {
      v->reserve(frames);
    }
  }

  // `first` is the index of frames[0] in the whole signal. The mel powers go to columns given by
  // it, but the series are appended, so the two stay aligned only if each block is merged once and
  // in ascending order.
  void merge(std::span<const AggressionFrame> frames, std::size_t first) {
    // A tile of frames at a time, so that each mel row is written along its length.
    constexpr std::size_t kTile = 32;
    for (std::size_t from = 0; from < frames.size(); from += kTile) {
      const std::size_t to = std::min(frames.size(), from + kTile);
      for (std::size_t b = 0; b < 128; ++b) {
        for (std::size_t i = from; i < to; ++i) mel_power.at(b, first + i) = frames[i].mel_power[b];
      }
    }
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const AggressionFrame& f = frames[i];
      series.rms.push_back(f.rms);
      series.crest.push_back(f.crest_db);
      // Frames whose dissonance was not measured contribute a 0 here, which keeps index i of every
      // series on frame i.
      series.dissonance.push_back(f.dissonance);
      series.ratio.push_back(f.high_band_ratio);
      series.flatness.push_back(f.high_band_flatness);
      series.power.push_back(f.high_band_power);
      series.peak.push_back(f.peak_power_ratio);
      centroid += f.centroid;
      bandwidth += f.bandwidth;
      for (std::size_t k = 0; k < 5; ++k) contrast[k] += f.contrast[k];
    }
  }
};

// Mel decibels (the power matrix turned into them in place), and the means of the spectral
// measurements into `out`.
types::Matrix spectral_summary(FrameTotals& totals, EvidenceSummary& out) {
  // Read before the matrix is moved from on the next line; after that totals.mel_power must not be
  // used.
  const std::size_t t_count = totals.mel_power.cols;
  types::Matrix db = dsp::decibels_of_power(std::move(totals.mel_power));
  const AggressionCache& c = cache();
  // A DCT coefficient is a weighted sum over bands, so its mean over frames equals the weighted
  // sum of the band totals divided by the frame count. This spares a DCT per frame.
  const std::vector<double> bands = dsp::row_totals(db);
  out.mfcc0_mean = static_cast<float>(dsp::weighted_total(c.dct0, bands) / static_cast<double>(t_count));
  out.mfcc2_mean = static_cast<float>(dsp::weighted_total(c.dct2, bands) / static_cast<double>(t_count));
  const auto n = static_cast<float>(t_count);
  out.centroid_mean = totals.centroid / n;
  out.bandwidth_mean = totals.bandwidth / n;
  for (std::size_t k = 0; k < 5; ++k) out.contrast_mean[k] = totals.contrast[k] / n;
  return db;
}

// The evidence summary of a signal of `samples` samples at 22050 Hz whose RMS is `level`.
std::expected<EvidenceSummary, error::TymbraError> summarize(FrameTotals& totals, float level, std::size_t samples) {
  EvidenceSummary out;
  // Comes first because it also fills the centroid and bandwidth means, which the energy score
  // below reads.
  const types::Matrix db = spectral_summary(totals, out);
  const std::vector<float> envelope = onset::envelope_from_mel_db(db);
  // Beats and onsets are both found from this one envelope, so no audio has to be passed.
  auto beats = beat::beat_track_detailed(std::nullopt, envelope, kAggressionRate, std::nullopt, std::nullopt);
  if (!beats) return std::unexpected(beats.error());
  auto onsets = onset::onset_detect(std::nullopt, envelope, kAggressionRate);
  if (!onsets) return std::unexpected(onsets.error());
  const float duration = static_cast<float>(samples) / static_cast<float>(kAggressionRate);
  const Series& s = totals.series;
  out.tempo = beats->bpm;
  // Onsets per second: 60 onsets in 661500 samples, which last 30 s, give 2. Danceability and
  // energy both take this value, so it is set before them.
  out.onset_density = static_cast<float>(onsets->size()) / duration;
  out.danceability = perceptual::danceability_heuristic(beats->beats, beats->bpm, out.onset_density);
  out.grid_regularity = aggression_grid_regularity(beats->beats);
  float rms_sum = 0.0f;
  for (const float v : s.rms) rms_sum += v;
  // The division is sound because even a very short signal has one frame.
  out.energy = perceptual::energy_score(rms_sum / static_cast<float>(s.rms.size()), out.centroid_mean,
                                        out.onset_density, out.bandwidth_mean);
  out.dynamic_range_db = frame_dynamic_range_db(s.rms);
  fill_series_evidence(EvidenceSeries{envelope, s.rms, s.crest, s.dissonance, s.ratio, s.flatness, s.power, s.peak,
                                      level, duration, kAggressionRate},
                       out);
  return out;
}

// Frames analysed together: enough to keep the pool busy, few enough to stay small.
constexpr std::size_t kBlockFrames = 4096;

// The 22050 Hz samples frames [first, first + count) read, of a signal of `total` samples.
std::pair<std::size_t, std::size_t> block_reach(std::size_t first, std::size_t count, std::size_t total) {
  constexpr std::size_t kHalf = core::spectrum::kFrameLength / 2;
  // The first frame is centred on `begin` and the last on `end` less kHalf, so half a frame is
  // added on either side and cut at the signal's ends. For 4096 frames from 0 in a long signal
  // this gives [0, 2097664); the next block starts at 2096128, so the two overlap by 1536 samples.
  // `count` must be at least 1.
  const std::size_t begin = first * core::spectrum::kHopLength;
  const std::size_t end = (first + count - 1) * core::spectrum::kHopLength + kHalf;
  return {begin > kHalf ? begin - kHalf : 0, std::min(end, total)};
}

bool all_transformed(std::span<const AggressionFrame> frames) {
  return std::all_of(frames.begin(), frames.end(), [](const AggressionFrame& f) { return f.transformed; });
}

}  // namespace

std::expected<EvidenceSummary, error::TymbraError> aggression_pass(std::span<const float> signal) {
  const PassGuard guard;
  const bool parallel = guard.alone && signal.size() >= kParallelFromSamples;
  const std::size_t frames = core::spectrum::frame_count(signal.size());
  // Chosen over the whole signal, not per block, so the same list of absolute frame indices serves
  // every block.
  const std::vector<std::size_t> dissonance_frames = aggression_evenly_sampled(frames);
  FrameTotals totals(frames);
  // One buffer serves all blocks, which bounds the memory for frames however long the signal is.
  std::vector<AggressionFrame> block(std::min(kBlockFrames, frames));
  for (std::size_t first = 0; first < frames; first += kBlockFrames) {
    const auto these = std::span<AggressionFrame>(block).first(std::min(kBlockFrames, frames - first));
    analyze_frames({signal, 0, signal.size()}, first, parallel, dissonance_frames, these);
    // Checked before merging, since a frame whose transform failed may still hold measures from
    // the previous block.
    if (!all_transformed(these)) return std::unexpected(detail::transform_failure(core::spectrum::kFrameLength));
    totals.merge(these, first);
  }
  return summarize(totals, signal_level(signal), signal.size());
}

std::expected<EvidenceSummary, error::TymbraError> aggression_pass_resampled(std::span<const float> signal,
                                                                            std::uint32_t sample_rate) {
  // This call and the one after resampling are made before a guard exists here. aggression_pass
  // takes its own, and with an outer one it would find the count at 1 and run serially.
  if (sample_rate == kAggressionRate) return aggression_pass(signal);
  if (sample_rate != 2 * kAggressionRate) {
    auto canonical = core::audio::resample(signal, sample_rate, kAggressionRate);
    if (!canonical) return std::unexpected(std::move(canonical.error()));
    if (canonical->empty()) return std::unexpected(error::InvalidAudio{"signal must contain at least one sample"});
    return aggression_pass(*canonical);
  }
  // Half the rate: each block's stretch of the canonical signal is decimated as it is needed.
  const std::size_t total = signal.size() / 2;
  // An odd last input sample adds nothing to the halved length, so a single sample at the double
  // rate ends up here.
  if (total == 0) return std::unexpected(error::InvalidAudio{"signal must contain at least one sample"});
  const PassGuard guard;
  const bool parallel = guard.alone && total >= kParallelFromSamples;
  const std::size_t frames = core::spectrum::frame_count(total);
  const std::vector<std::size_t> dissonance_frames = aggression_evenly_sampled(frames);
  FrameTotals totals(frames);
  std::vector<AggressionFrame> block(std::min(kBlockFrames, frames));
  // As long as a whole block's stretch from the start, so that a later, longer one is no copy.
  std::vector<float> stretch;
  // For a long signal this is 4095 * 512 + 2048 = 2098688 samples, the length of a full block in
  // the middle. The first block needs 1024 fewer, as it has no half frame before it.
  stretch.reserve(std::min(total, (kBlockFrames - 1) * core::spectrum::kHopLength + core::spectrum::kFrameLength));
  SquareSum squares;
  std::size_t squared = 0;  // canonical samples whose squares are summed, in order
  for (std::size_t first = 0; first < frames; first += kBlockFrames) {
    const std::size_t count = std::min(kBlockFrames, frames - first);
    const auto [begin, end] = block_reach(first, count, total);
    stretch.resize(end - begin);
    core::audio::halfband_samples(signal, begin, end, stretch.data());
    // Blocks overlap, so only samples past `squared` are added and each counts once. With squared
    // = 2097664 and begin = 2096128 the first 1536 are skipped. If the previous block already
    // reached the signal's end, the range is empty.
    squares.add(std::span<const float>(stretch).subspan(squared - begin, end - squared));
    squared = end;
    const auto these = std::span<AggressionFrame>(block).first(count);
    // `begin` tells the frame code where the stretch lies, and `total` is the full length, so
    // zeros are padded only at the signal's true ends and not at block borders.
    analyze_frames({stretch, begin, total}, first, parallel, dissonance_frames, these);
    if (!all_transformed(these)) return std::unexpected(detail::transform_failure(core::spectrum::kFrameLength));
    totals.merge(these, first);
  }
  // The last block reaches the final sample, so the squares cover the whole signal and their mean
  // gives its RMS.
  return summarize(totals, static_cast<float>(std::sqrt(squares.total() / static_cast<double>(total))), total);
}

}  // namespace tymbra::analyze::aggression_dsp
