#include "tymbra/analyze/frame_series.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <vector>

#include "tymbra/analyze/frame_analysis.hpp"
#include "tymbra/analyze/frame_stage.hpp"
#include "tymbra/core/spectrum/frames.hpp"

namespace tymbra::analyze {
namespace {

FrameSeries allocate(std::size_t t, bool extended, bool aggression) {
  FrameSeries s;
  s.mel_power = types::Matrix(128, t);
  s.centroid.assign(t, 0.0f);
  s.rms.assign(t, 0.0f);
  if (extended) {
    s.bandwidth.assign(t, 0.0f);
    s.rolloff.assign(t, 0.0f);
    s.flatness.assign(t, 0.0f);
    s.chroma = types::Matrix(kChromaBins, t);
    s.harmonic_chroma = types::Matrix(kChromaBins, t);
  }
  if (aggression) {
    AggressionSeries a;
    for (auto* v : {&a.crest_db, &a.dissonance, &a.high_band_ratio, &a.high_band_flatness, &a.high_band_power,
                    &a.peak_power_ratio}) {
      v->assign(t, 0.0f);
    }
    s.aggression = std::move(a);
  }
  return s;
}

// The values the series sums over frames, one row a frame, kept until every frame is in so that
// they are added in frame order whatever order the tiles ran in.
using FrameTerms = std::array<float, kContrastValues + 1>;  // the contrast values, then the dissonance

void merge_extended(const FrameResult& r, std::size_t t, FrameSeries& s, FrameTerms& terms) {
  s.bandwidth[t] = r.bandwidth;
  s.rolloff[t] = r.rolloff;
  s.flatness[t] = r.flatness;
  std::copy(r.contrast.begin(), r.contrast.end(), terms.begin());
  terms[kContrastValues] = r.dissonance;
}

void merge_aggression(const FrameResult& r, std::size_t t, AggressionSeries& a) {
  a.crest_db[t] = r.crest_db;
  a.dissonance[t] = r.dissonance;
  a.high_band_ratio[t] = r.high_band_ratio;
  a.high_band_flatness[t] = r.high_band_flatness;
  a.high_band_power[t] = r.high_band_power;
  a.peak_power_ratio[t] = r.peak_power_ratio;
}

// A tile's values of a per-row member (the mel powers, a chroma) into their columns of `m` from
// column `first`, each row written along its length instead of one value in each row (each on a
// page of its own) a frame.
template <std::size_t kRows>
void merge_rows(std::span<const FrameResult> results, std::size_t first,
                std::array<float, kRows> FrameResult::*member, types::Matrix& m) {
  const std::size_t rows = std::min(kRows, m.rows);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t t = 0; t < results.size(); ++t) m.at(r, first + t) = (results[t].*member)[r];
  }
}

void sum_terms(std::span<const FrameTerms> terms, FrameSeries& s) {
  for (const FrameTerms& row : terms) {
    for (std::size_t i = 0; i < kContrastValues; ++i) s.contrast_sum[i] += row[i];
    s.dissonance_sum += row[kContrastValues];
  }
}

}  // namespace

FrameSeries run_frame_stage(const FrameContext& context, std::span<const float> signal) {
  const std::size_t frames = core::spectrum::frame_count(signal.size());
  FrameSeries series = allocate(frames, context.extended, context.needs_aggression);
  std::vector<FrameTerms> terms(context.extended ? frames : 0);
  std::atomic<bool> transformed = true;  // tiles merge on several threads
  analyze_frame_tiles(context, signal, [&](std::size_t first, std::span<const FrameResult> results) {
    if (std::any_of(results.begin(), results.end(), [](const FrameResult& r) { return !r.transformed; })) {
      transformed.store(false, std::memory_order_relaxed);
    }
    merge_rows(results, first, &FrameResult::mel_power, series.mel_power);
    if (context.extended) {
      merge_rows(results, first, &FrameResult::chroma, series.chroma);
      merge_rows(results, first, &FrameResult::harmonic_chroma, series.harmonic_chroma);
    }
    for (std::size_t i = 0; i < results.size(); ++i) {
      const std::size_t t = first + i;
      series.centroid[t] = results[i].centroid;
      series.rms[t] = results[i].rms;
      if (context.extended) merge_extended(results[i], t, series, terms[t]);
      if (series.aggression) merge_aggression(results[i], t, *series.aggression);
    }
  });
  sum_terms(terms, series);
  series.transformed = transformed.load();
  return series;
}

}  // namespace tymbra::analyze
