#include "tymbra/analyze/aggression_dsp/aggression_pass.hpp"

#include <algorithm>
#include <cmath>

#include "tymbra/analyze/aggression_dsp/aggression_cache.hpp"
#include "tymbra/analyze/aggression_dsp/aggression_stats.hpp"
#include "tymbra/analyze/aggression_dsp/evidence_series.hpp"
#include "tymbra/analyze/dynamic_range.hpp"
#include "tymbra/beat/beat_track.hpp"
#include "tymbra/core/spectrum/power_to_db.hpp"
#include "tymbra/onset/onset_detect.hpp"
#include "tymbra/onset/onset_strength.hpp"
#include "tymbra/perceptual/danceability.hpp"
#include "tymbra/perceptual/energy_score.hpp"

namespace tymbra::analyze::aggression_dsp {

std::atomic<int> ACTIVE_ANALYSES{0};

namespace {

using aggression::EvidenceSummary;

constexpr std::size_t kParallelFromSamples = 15872;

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

Series series_of(std::span<const AggressionFrame> frames) {
  Series s;
  for (const auto& f : frames) {
    s.rms.push_back(f.rms);
    s.crest.push_back(f.crest_db);
    s.dissonance.push_back(f.dissonance);
    s.ratio.push_back(f.high_band_ratio);
    s.flatness.push_back(f.high_band_flatness);
    s.power.push_back(f.high_band_power);
    s.peak.push_back(f.peak_power_ratio);
  }
  return s;
}

// Mel decibels, and the means of the spectral measurements into `out`.
types::Matrix spectral_summary(std::span<const AggressionFrame> frames, EvidenceSummary& out) {
  const std::size_t t_count = frames.size();
  types::Matrix power(128, t_count);
  for (std::size_t t = 0; t < t_count; ++t) {
    for (std::size_t b = 0; b < 128; ++b) power.at(b, t) = frames[t].mel_power[b];
  }
  types::Matrix db = core::spectrum::power_to_db(power);
  const AggressionCache& c = cache();
  float mfcc0 = 0.0f, mfcc2 = 0.0f, centroid = 0.0f, bandwidth = 0.0f;
  std::array<float, 5> contrast{};
  for (std::size_t t = 0; t < t_count; ++t) {
    float c0 = 0.0f, c2 = 0.0f;
    for (std::size_t b = 0; b < 128; ++b) {
      c0 += c.dct0[b] * db.at(b, t);
      c2 += c.dct2[b] * db.at(b, t);
    }
    mfcc0 += c0;
    mfcc2 += c2;
    centroid += frames[t].centroid;
    bandwidth += frames[t].bandwidth;
    for (std::size_t k = 0; k < 5; ++k) contrast[k] += frames[t].contrast[k];
  }
  const auto n = static_cast<float>(t_count);
  out.mfcc0_mean = mfcc0 / n;
  out.mfcc2_mean = mfcc2 / n;
  out.centroid_mean = centroid / n;
  out.bandwidth_mean = bandwidth / n;
  for (std::size_t k = 0; k < 5; ++k) out.contrast_mean[k] = contrast[k] / n;
  return db;
}

}  // namespace

std::expected<EvidenceSummary, error::TymbraError> summarize_frames(std::span<const AggressionFrame> frames,
                                                                    std::span<const float> signal) {
  EvidenceSummary out;
  const types::Matrix db = spectral_summary(frames, out);
  const std::vector<float> envelope = onset::envelope_from_mel_db(db);
  auto beats = beat::beat_track_detailed(std::nullopt, envelope, kAggressionRate, std::nullopt, std::nullopt);
  if (!beats) return std::unexpected(beats.error());
  auto onsets = onset::onset_detect(std::nullopt, envelope, kAggressionRate);
  if (!onsets) return std::unexpected(onsets.error());
  const float duration = static_cast<float>(signal.size()) / static_cast<float>(kAggressionRate);
  const Series s = series_of(frames);
  out.tempo = beats->bpm;
  out.onset_density = static_cast<float>(onsets->size()) / duration;
  out.danceability = perceptual::danceability_heuristic(beats->beats, beats->bpm, out.onset_density);
  out.grid_regularity = aggression_grid_regularity(beats->beats);
  float rms_sum = 0.0f;
  for (const float v : s.rms) rms_sum += v;
  out.energy = perceptual::energy_score(rms_sum / static_cast<float>(frames.size()), out.centroid_mean,
                                        out.onset_density, out.bandwidth_mean);
  out.dynamic_range_db = frame_dynamic_range_db(s.rms);
  fill_series_evidence(EvidenceSeries{envelope, s.rms, s.crest, s.dissonance, s.ratio, s.flatness, s.power, s.peak,
                                      signal_level(signal), duration, kAggressionRate},
                       out);
  return out;
}

std::expected<EvidenceSummary, error::TymbraError> aggression_pass(std::span<const float> signal) {
  const PassGuard guard;
  const auto frames = analyze_signal(signal, guard.alone && signal.size() >= kParallelFromSamples);
  return summarize_frames(frames, signal);
}

}  // namespace tymbra::analyze::aggression_dsp
