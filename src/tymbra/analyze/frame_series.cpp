#include "tymbra/analyze/frame_series.hpp"

#include <algorithm>

#include "tymbra/analyze/frame_analysis.hpp"
#include "tymbra/analyze/frame_stage.hpp"
#include "tymbra/core/spectrum/frames.hpp"

namespace tymbra::analyze {
namespace {

// Frames analysed and merged together: enough to keep the pool busy, few enough that their
// results stay small next to the merged series.
constexpr std::size_t kBlockFrames = 4096;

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

void merge_extended(const FrameResult& r, std::size_t t, FrameSeries& s) {
  s.bandwidth[t] = r.bandwidth;
  s.rolloff[t] = r.rolloff;
  s.flatness[t] = r.flatness;
  for (std::size_t c = 0; c < kChromaBins; ++c) {
    s.chroma.at(c, t) = r.chroma[c];
    s.harmonic_chroma.at(c, t) = r.harmonic_chroma[c];
  }
  for (std::size_t i = 0; i < kContrastValues; ++i) s.contrast_sum[i] += r.contrast[i];
  s.dissonance_sum += r.dissonance;
}

void merge_aggression(const FrameResult& r, std::size_t t, AggressionSeries& a) {
  a.crest_db[t] = r.crest_db;
  a.dissonance[t] = r.dissonance;
  a.high_band_ratio[t] = r.high_band_ratio;
  a.high_band_flatness[t] = r.high_band_flatness;
  a.high_band_power[t] = r.high_band_power;
  a.peak_power_ratio[t] = r.peak_power_ratio;
}

// The frames' mel powers into their columns of `mel` from column `first`, a tile of frames at a
// time, so that each row is written along its length instead of one value in each of 128 rows
// (each on a page of its own) a frame.
void merge_mel(std::span<const FrameResult> results, std::size_t first, types::Matrix& mel) {
  constexpr std::size_t kTile = 32;
  const std::size_t bands = std::min(filters::kMelBands, mel.rows);
  for (std::size_t from = 0; from < results.size(); from += kTile) {
    const std::size_t to = std::min(results.size(), from + kTile);
    for (std::size_t m = 0; m < bands; ++m) {
      for (std::size_t t = from; t < to; ++t) mel.at(m, first + t) = results[t].mel_power[m];
    }
  }
}

void merge(const FrameResult& r, std::size_t t, bool extended, FrameSeries& s) {
  s.centroid[t] = r.centroid;
  s.rms[t] = r.rms;
  if (extended) merge_extended(r, t, s);
  if (s.aggression) merge_aggression(r, t, *s.aggression);
}

// Positions [start, start + length) of the signal padded with n_fft / 2 zeros on both sides.
void padded_stretch(std::span<const float> signal, std::size_t start, std::size_t length, std::vector<float>& out) {
  constexpr std::size_t kPad = core::spectrum::kFrameLength / 2;
  out.assign(length, 0.0f);
  for (std::size_t i = 0; i < length; ++i) {
    const std::size_t p = start + i;
    if (p >= kPad && p - kPad < signal.size()) out[i] = signal[p - kPad];
  }
}

}  // namespace

FrameSeries run_frame_stage(const FrameContext& context, std::span<const float> signal) {
  const std::size_t frames = core::spectrum::frame_count(signal.size());
  FrameSeries series = allocate(frames, context.extended, context.needs_aggression);
  std::vector<float> chunk;
  for (std::size_t first = 0; first < frames; first += kBlockFrames) {
    const std::size_t count = std::min(kBlockFrames, frames - first);
    padded_stretch(signal, first * context.hop_length, (count - 1) * context.hop_length + context.n_fft, chunk);
    FrameContext block = context;
    block.padded = chunk;
    const std::vector<FrameResult> results = analyze_frames(block, count, signal.size());
    merge_mel(results, first, series.mel_power);
    for (std::size_t i = 0; i < count; ++i) merge(results[i], first + i, context.extended, series);
  }
  return series;
}

}  // namespace tymbra::analyze
