/*
 * Splits a track into large-scale parts and rates its energy. The track is cut into overlapping
 * windows, each giving an energy score, a timbre vector and a start time at the same index. Timbre
 * picks the candidate boundaries, which become times and then segments, while the energy values
 * supply the curve, the overall level and the mean of each segment. Intro and outro come last,
 * because they are found on the energy curve and then pulled to segment starts that must already
 * exist.
 */
#include "tymbra/structure/structure.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "tymbra/perceptual/energy_score.hpp"
#include "tymbra/structure/detail/novelty.hpp"
#include "tymbra/types/matrix.hpp"

namespace tymbra::structure {
namespace {

using detail::Timbre;

constexpr float kEdgeMarginSec = 4.0f;   // no inner boundary this close to either end
constexpr float kMinGapSec = 0.001f;     // boundary times closer than this merge
constexpr float kSnapDistanceSec = 5.0f;  // intro and outro snap to segment starts this close

// The three vectors grow together, so index i means the same window in each. analysis_windows
// leaves at least one entry in them, which the mean and the percentiles depend on.
struct Windows {
  std::size_t length = 1;  // W frames
  std::size_t hop = 1;     // H frames
  std::vector<float> energy;
  std::vector<Timbre> timbre;
  std::vector<float> times;  // start of each window, s
};

// The argument order matters for NaN: std::max returns its first argument when the comparison is
// false, so NaN becomes 0.
float clamp01(float x) { return std::min(1.0f, std::max(0.0f, x)); }

std::size_t rounded_at_least_one(float x) { return std::max<std::size_t>(1, static_cast<std::size_t>(std::round(x))); }

// An empty range gives 0, since the divisor is held at 1 or more.
float mean_of(std::span<const float> series, std::size_t begin, std::size_t end) {
  float sum = 0.0f;
  for (std::size_t t = begin; t < end; ++t) sum += series[t];
  return sum / static_cast<float>(std::max<std::size_t>(1, end - begin));
}

// Eight bands' sums side by side, each over its frames in order: eight chains of additions that
// overlap instead of one that waits on each addition.
std::vector<float> band_sums(const types::Matrix& mel_db, std::size_t begin, std::size_t end) {
  constexpr std::size_t kSideBySide = 8;
  const std::size_t bands = mel_db.rows;
  std::vector<float> sums(bands, 0.0f);
  std::size_t b = 0;
  for (; b + kSideBySide <= bands; b += kSideBySide) {
    std::array<float, kSideBySide> part{};
    for (std::size_t t = begin; t < end; ++t) {
      for (std::size_t l = 0; l < kSideBySide; ++l) part[l] += mel_db.at(b + l, t);
    }
    std::copy(part.begin(), part.end(), sums.begin() + static_cast<std::ptrdiff_t>(b));
  }
  // The bands left over when the count is not a multiple of eight; 128 bands make sixteen full
  // groups and leave none.
  for (; b < bands; ++b) {
    for (std::size_t t = begin; t < end; ++t) sums[b] += mel_db.at(b, t);
  }
  return sums;
}

// The DCT is linear, so transforming the summed columns once and dividing by the frame count gives
// the mean of the per-frame coefficients without a transform per frame. Coefficients beyond the
// rows of the basis stay 0.
Timbre window_timbre(const StructureInput& in, std::size_t begin, std::size_t end) {
  const std::size_t bands = in.mel_db.rows;
  const std::vector<float> column_sum = band_sums(in.mel_db, begin, end);
  Timbre x{};
  const auto frames = static_cast<float>(std::max<std::size_t>(1, end - begin));
  for (std::size_t k = 0; k < x.size() && k < in.dct.rows; ++k) {
    float sum = 0.0f;
    for (std::size_t b = 0; b < bands; ++b) sum += in.dct.at(k, b) * column_sum[b];
    x[k] = sum / frames;
  }
  return x;
}

Windows analysis_windows(const StructureInput& in) {
  const std::size_t frames = in.rms.size();
  const bool bandwidth_usable = in.bandwidth.size() == frames;
  Windows w;
  w.length = rounded_at_least_one(in.fps);
  w.hop = rounded_at_least_one(0.5f * in.fps);
  // The exit test sits at the end of the body, so even zero frames yield one window. With length
  // 43, hop 22 and 100 frames the starts are 0, 22, 44 and 66, and the last window holds only 34
  // frames.
  for (std::size_t start = 0;; start += w.hop) {
    const std::size_t end = std::min(start + w.length, frames);
    const auto span_frames = static_cast<float>(std::max<std::size_t>(1, end - start));
    // Windows overlap, so one onset can count in more than one of them.
    const auto onsets = static_cast<float>(std::count_if(in.onset_frames.begin(), in.onset_frames.end(),
                                                         [&](std::size_t u) { return u >= start && u < end; }));
    // The rate uses the frames really covered, so a shortened last window is not underrated.
    const float onset_rate = onsets / std::max(span_frames / in.fps, 1e-6f);
    const float bandwidth = bandwidth_usable ? mean_of(in.bandwidth, start, end) : 0.0f;
    w.energy.push_back(perceptual::energy_score(mean_of(in.rms, start, end), mean_of(in.centroid, start, end),
                                                onset_rate, bandwidth));
    w.timbre.push_back(window_timbre(in, start, end));
    w.times.push_back(static_cast<float>(start) / in.fps);
    if (start + w.length >= frames) break;
  }
  return w;
}

// Peaks are window indices and are turned into seconds here. A track of 8 s or less gets no inner
// boundary, because no time is both above 4 and below duration - 4.
std::vector<float> boundary_times(const Windows& w, const std::vector<std::size_t>& peaks, float duration) {
  std::vector<float> times = {0.0f};
  for (const std::size_t i : peaks) {
    if (w.times[i] > kEdgeMarginSec && w.times[i] < duration - kEdgeMarginSec) times.push_back(w.times[i]);
  }
  times.push_back(duration);
  std::sort(times.begin(), times.end());
  std::vector<float> kept;
  for (const float t : times) {
    // Of two times that are too close the earlier one stays; a zero duration therefore leaves a
    // single time and no interval.
    if (kept.empty() || !(t - kept.back() < kMinGapSec)) kept.push_back(t);
  }
  return kept;
}

std::vector<SegmentEvent> segments_between(const Windows& w, const std::vector<float>& times, float mean, float duration) {
  std::vector<SegmentEvent> segments;
  for (std::size_t i = 0; i + 1 < times.size(); ++i) {
    const float a = times[i], b = times[i + 1];
    if (!(b - a >= kMinGapSec)) continue;
    float sum = 0.0f;
    std::size_t count = 0;
    for (std::size_t k = 0; k < w.times.size(); ++k) {
      // A window belongs to the segment that holds its start, even if it reaches into the next
      // one. A segment without any window start takes the track mean.
      if (w.times[k] >= a && w.times[k] < b) {
        sum += w.energy[k];
        ++count;
      }
    }
    segments.push_back({a, b, count > 0 ? sum / static_cast<float>(count) : mean});
  }
  // Keeps the promise of at least one segment when no interval was long enough.
  if (segments.empty()) segments.push_back({0.0f, std::max(duration, 0.0f), mean});
  return segments;
}

// The segment start (after the first) nearest to `t`, when closer than the snap distance.
float snapped(float t, const std::vector<SegmentEvent>& segments) {
  float best = t, best_distance = kSnapDistanceSec;
  // The strict comparison below lets the earlier start win a tie and leaves `t` alone at exactly 5
  // s.
  for (std::size_t i = 1; i < segments.size(); ++i) {
    const float distance = std::fabs(segments[i].start_sec - t);
    if (distance < best_distance) {
      best = segments[i].start_sec;
      best_distance = distance;
    }
  }
  return best;
}

void set_intro_outro(const Windows& w, float hop_sec, float duration, StructureResult& r) {
  const float p10 = percentile(w.energy, 10.0f), p90 = percentile(w.energy, 90.0f);
  // Halfway between the quiet and the loud level: percentiles of 0.2 and 0.6 give 0.4. On a flat
  // curve the threshold equals the curve, so the first window already qualifies.
  const float threshold = p10 + 0.5f * (p90 - p10);
  float intro = 0.0f, outro = duration;
  const auto first = std::find_if(w.energy.begin(), w.energy.end(), [&](float e) { return e >= threshold; });
  if (first != w.energy.end()) {
    intro = w.times[static_cast<std::size_t>(first - w.energy.begin())];
    const auto last = std::find_if(w.energy.rbegin(), w.energy.rend(), [&](float e) { return e >= threshold; });
    // The reverse index is turned back into a forward one; the hop is added so that the outro
    // starts after the last loud window's start.
    outro = std::min(w.times[w.energy.size() - 1 - static_cast<std::size_t>(last - w.energy.rbegin())] + hop_sec, duration);
  }
  if (r.segments.size() >= 2) {
    intro = snapped(intro, r.segments);
    outro = snapped(outro, r.segments);
  }
  // Snapping can put both on one boundary: intro 28 and outro 33 both move to a segment start at
  // 30. Then the whole track counts as the body.
  if (intro < outro) {
    r.intro_end_sec = std::max(intro, 0.0f);
    r.outro_start_sec = std::min(outro, duration);
  } else {
    r.intro_end_sec = 0.0f;
    r.outro_start_sec = duration;
  }
}

}  // namespace

StructureResult analyze_structure(const StructureInput& in) {
  const Windows w = analysis_windows(in);
  StructureResult r;
  r.energy_curve = w.energy;
  r.energy_curve_hop_sec = static_cast<float>(w.hop) / in.fps;
  float sum = 0.0f;
  for (const float e : w.energy) sum += e;
  const float mean = sum / static_cast<float>(w.energy.size());
  // Means from 0.25 to 0.6 spread over levels 1 to 10: 0.39 gives 0.4, then 3.6, rounded to 4, so
  // level 5.
  r.energy_level = static_cast<std::uint8_t>(1.0f + std::round(9.0f * clamp01((mean - 0.25f) / 0.35000002f)));
  const auto peaks = detail::pick_boundaries(w.timbre);
  r.segments = segments_between(w, boundary_times(w, peaks, in.duration_sec), mean, in.duration_sec);
  set_intro_outro(w, r.energy_curve_hop_sec, in.duration_sec, r);
  return r;
}

float percentile(std::span<const float> values, float p) {
  // Sorts a copy, as callers pass the energy curve, whose time order must survive.
  std::vector<float> sorted(values.begin(), values.end());
  std::sort(sorted.begin(), sorted.end());
  const std::size_t last = sorted.size() - 1;
  const auto index = static_cast<std::size_t>(std::round(static_cast<float>(last) * (p / 100.0f)));
  return sorted[std::min(index, last)];
}

}  // namespace tymbra::structure
