/*
 * Condenses per-frame series into the summary figures of the aggression evidence, mostly medians
 * and 90th percentiles. fill_series_evidence sorts a series once when it needs two quantiles of
 * it, and hands the onset envelope on only after scaling it to the track's own level. Later
 * figures build on earlier ones: the tonal coverage reads two medians already written to the
 * output, and the loudness quantile also sets the active-frame floor. SquareSum and signal_level
 * supply the RMS that a caller passes in with the series.
 */
#include "tymbra/analyze/aggression_dsp/evidence_series.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "tymbra/analyze/aggression_dsp/aggression_stats.hpp"

namespace tymbra::analyze::aggression_dsp {
namespace {

float clamp_unit(float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }

// The onset envelope scaled by its 90th percentile and clamped to [0, 4].
std::vector<float> normalised_envelope(std::span<const float> envelope) {
  float scale = aggression_quantile(envelope, 0.9f);
  // The negated test also catches NaN, so the division below has a positive divisor. With a scale
  // of 2, an envelope value of 1 becomes 0.5, and one of 10 becomes 5 and is cut to 4.
  if (!(scale > 1e-12f)) scale = 1e-12f;
  std::vector<float> n(envelope.size());
  for (std::size_t i = 0; i < n.size(); ++i) {
    const float v = envelope[i] / scale;
    n[i] = v < 0.0f ? 0.0f : (v > 4.0f ? 4.0f : v);
  }
  return n;
}

std::vector<float> relative_rises(std::span<const float> power) {
  std::vector<float> rises;
  for (std::size_t i = 0; i + 1 < power.size(); ++i) {
    // The rise is taken relative to the later frame: from 1 to 4 gives 3 / 4 = 0.75, and a fall
    // gives 0.
    rises.push_back(std::max(0.0f, power[i + 1] - power[i]) / std::max(power[i + 1], 1e-12f));
  }
  return rises;
}

void onset_terms(std::span<const float> strength, float duration, aggression::EvidenceSummary& out) {
  const auto sorted = aggression_sorted(strength);
  out.onset_strength_median = sorted_quantile(sorted, 0.5f);
  out.onset_strength_p90 = sorted_quantile(sorted, 0.9f);
  // The 0.3 floor takes over when the median is below 0.05, so a mostly quiet envelope does not
  // turn small ripples into strong onsets. A median of 0.4 gives a threshold of 0.65.
  const float threshold = std::max(out.onset_strength_median + 0.25f, 0.3f);
  std::vector<std::size_t> strong;
  for (std::size_t i = 0; i < strength.size(); ++i) {
    if (strength[i] >= threshold) strong.push_back(i);
  }
  out.strong_onset_rate = static_cast<float>(strong.size()) / duration;
  out.strong_onset_interval_cv = aggression_interval_cv(strong);
}

// The share of active frames among all frames.
float active_share(std::span<const float> rms, float loud_high) {
  // The lower bound keeps the floor above zero, so the frames of a silent track count as inactive;
  // with a floor of 0 they would all pass the comparison.
  const float floor = 0.1f * std::max(loud_high, 1e-12f);
  std::size_t active = 0;
  for (const float v : rms) active += v >= floor ? 1 : 0;
  return static_cast<float>(active) / static_cast<float>(std::max<std::size_t>(rms.size(), 1));
}

}  // namespace

void SquareSum::add(std::span<const float> run) {
  std::array<double, 4> lanes = lanes_;
  const auto square = [](float v) { return static_cast<double>(v) * v; };
  std::size_t k = 0;
  // Single steps up to a position divisible by 4, so that the block loop can use its index as the
  // lane. At position 6 with a run of 9, two samples go to lanes 2 and 3, one block of four
  // follows, and the last three go to lanes 0, 1 and 2.
  for (; k < run.size() && (position_ + k) % 4 != 0; ++k) lanes[(position_ + k) % 4] += square(run[k]);
  for (; k + 4 <= run.size(); k += 4) {
    for (std::size_t l = 0; l < 4; ++l) lanes[l] += square(run[k + l]);
  }
  for (; k < run.size(); ++k) lanes[(position_ + k) % 4] += square(run[k]);
  position_ += run.size();
  lanes_ = lanes;
}

float signal_level(std::span<const float> signal) {
  if (signal.empty()) return 0.0f;
  SquareSum squares;
  squares.add(signal);
  return static_cast<float>(std::sqrt(squares.total() / static_cast<double>(signal.size())));
}

void fill_series_evidence(const EvidenceSeries& in, aggression::EvidenceSummary& out) {
  const auto crest = aggression_sorted(in.crest_db);
  out.crest_median = sorted_quantile(crest, 0.5f);
  out.crest_p90 = sorted_quantile(crest, 0.9f);
  const auto dissonance = aggression_sorted(aggression_evenly_sample(in.dissonance));
  out.dissonance_median = sorted_quantile(dissonance, 0.5f);
  out.dissonance_p90 = sorted_quantile(dissonance, 0.9f);
  const auto ratio = aggression_sorted(in.high_band_ratio);
  out.high_band_ratio_median = sorted_quantile(ratio, 0.5f);
  out.high_band_ratio_p90 = sorted_quantile(ratio, 0.9f);
  out.high_band_flatness_median = aggression_quantile(in.high_band_flatness, 0.5f);
  out.high_band_flux_p90 = aggression_quantile(relative_rises(in.high_band_power), 0.9f);
  out.peak_power_ratio_median = aggression_quantile(in.peak_power_ratio, 0.5f);
  const auto strength = normalised_envelope(in.onset_envelope);
  onset_terms(strength, in.duration_sec, out);
  const auto rms = aggression_sorted(in.rms);
  const float loud_high = sorted_quantile(rms, 0.9f);
  float loud_low = sorted_quantile(rms, 0.1f);
  if (!(loud_low > 1e-12f)) loud_low = 1e-12f;
  out.loudness_spread = loud_high / loud_low;
  // These are the series in frame order, not the sorted copies above, which have lost their place
  // in time.
  const auto windows = aggression_window_summaries(in.crest_db, in.high_band_ratio, in.high_band_flatness,
                                                   in.peak_power_ratio, strength, in.sample_rate);
  out.window_drive = windows[0];
  out.window_harshness = windows[1];
  out.window_hot_fraction = windows[2];
  out.window_drive_harshness = windows[3];
  const float tonal = 0.5f * out.peak_power_ratio_median + 0.5f * (1.0f - out.high_band_flatness_median);
  // A ratio median of 0.8 and a flatness median of 0.2 give a tonal value of 0.8; with half the
  // frames active the coverage is 0.4. A signal level of 1e-6 or less gives 0.
  out.tonal_coverage = in.signal_level > 1e-6f ? clamp_unit(active_share(in.rms, loud_high) * tonal) : 0.0f;
}

}  // namespace tymbra::analyze::aggression_dsp
