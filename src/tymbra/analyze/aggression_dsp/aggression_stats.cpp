/*
 * Computes the order statistics, gap statistics and windowed scores used as aggression evidence.
 * Quantiles on sorted and unsorted input share one position rule, and the two gap measures share
 * one mean and deviation. The window summaries cut five series into overlapping windows, score
 * each from medians, and reduce the scores to four numbers.
 */
#include "tymbra/analyze/aggression_dsp/aggression_stats.hpp"

#include <algorithm>
#include <cmath>

#include "tymbra/analyze/detail/total_order.hpp"
#include "tymbra/dsp/total_order.hpp"

namespace tymbra::analyze::aggression_dsp {
namespace {

// A NaN becomes 0, because std::max keeps its first argument when the comparison is false.
float clamp01(float x) { return std::min(1.0f, std::max(0.0f, x)); }

// Sorting with a plain < would break the ordering std::sort requires as soon as a NaN is present;
// comparing keys does not.
bool total_less(float a, float b) { return detail::total_order_key(a) < detail::total_order_key(b); }

// Where the linear-interpolation quantile at q (clamped to [0, 1]) of `size` (> 0) sorted values
// lies: between values `low` and `high`, `fraction` of the way.
struct QuantileAt {
  std::size_t low, high;
  float fraction;
};

// Four values at q = 0.5 give x = 1.5: low 1, high 2, fraction 0.5. At q = 1 `high` is held at the
// last index. Callers rule out an empty list first, as size - 1 would wrap around.
QuantileAt quantile_at(std::size_t size, float q) {
  q = std::min(1.0f, std::max(0.0f, q));
  const float x = q * static_cast<float>(size - 1);
  const float floor_x = std::floor(x);
  const std::size_t i = (floor_x > 0.0f) ? static_cast<std::size_t>(floor_x) : 0;
  return {i, std::min(i + 1, size - 1), x - static_cast<float>(i)};
}

float between(float low, float high, float fraction) { return (1.0f - fraction) * low + fraction * high; }

struct GapStats {
  float mean = 0.0f;
  float deviation = 0.0f;
  bool usable = false;
};

// Positions must be ascending, since the differences are unsigned. Positions 0, 10 and 30 have
// gaps 10 and 20, so mean 15 and deviation 5: a variation of 1/3 and a regularity of 2/3. Repeated
// positions alone give a mean of 0 and an unusable result, which keeps callers from dividing by
// it.
GapStats gap_stats(std::span<const std::size_t> p) {
  if (p.size() < 3) return {};
  const std::size_t n = p.size() - 1;
  float sum = 0.0f;
  for (std::size_t i = 0; i < n; ++i) sum += static_cast<float>(p[i + 1] - p[i]);
  const float mean = sum / static_cast<float>(n);
  if (!(mean > 0.0f)) return {};
  float squares = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    const float d = static_cast<float>(p[i + 1] - p[i]) - mean;
    squares += d * d;
  }
  return {mean, std::sqrt(squares / static_cast<float>(n)), true};
}

// Mean of the two largest values (the only one when there is one).
float top_two_mean(std::vector<float> values) {
  // Sorts its own copy, so the caller's window order is untouched. The list must not be empty.
  std::sort(values.begin(), values.end(), total_less);
  if (values.size() == 1) return values[0];
  return (values[values.size() - 1] + values[values.size() - 2]) * 0.5f;
}

struct WindowScores {
  float drive;
  float harshness;
};

WindowScores score_window(std::span<const float> c, std::span<const float> r, std::span<const float> f,
                          std::span<const float> p, std::span<const float> o, std::uint32_t sr) {
  const float onset = aggression_quantile(o, 0.5f);
  // A median of 0.1 gives 0.35, while one of 0.02 is raised to 0.3, so faint activity in a quiet
  // window is not counted. Every value at or above the threshold counts, not just local maxima.
  const float threshold = std::max(onset + 0.25f, 0.3f);
  std::size_t peaks = 0;
  for (const float v : o) peaks += v >= threshold ? 1 : 0;
  const float duration =
      std::max(static_cast<float>(o.size()) * 512.0f / static_cast<float>(sr), 1.1920929e-7f);
  const float crest = aggression_quantile(c, 0.5f);
  // The mean of three terms in [0, 1]: median onset strength, full at 2; strong frames per second,
  // full at 15; and low crest, where 10 dB gives 0.5 and 20 dB or more gives 0.
  const float drive = (clamp01(onset / 2.0f) + std::min(1.0f, static_cast<float>(peaks) / duration / 15.0f) +
                       (1.0f - clamp01(crest / 20.0f))) /
                      3.0f;
  // Rises with the high band's share, full at 0.35, and with its flatness, and falls as the power
  // gathers in a few peaks.
  const float harshness = (clamp01(aggression_quantile(r, 0.5f) / 0.35f) + clamp01(aggression_quantile(f, 0.5f)) +
                           (1.0f - clamp01(aggression_quantile(p, 0.5f)))) /
                          3.0f;
  return {drive, harshness};
}

}  // namespace

std::vector<float> aggression_sorted(std::span<const float> values) { return dsp::sorted_in_total_order(values); }

float sorted_quantile(std::span<const float> s, float q) {
  if (s.empty()) return 0.0f;
  const QuantileAt at = quantile_at(s.size(), q);
  return between(s[at.low], s[at.high], at.fraction);
}

// Only the two values the quantile lies between are put in their sorted places.
float aggression_quantile(std::span<const float> values, float q) {
  if (values.empty()) return 0.0f;
  const QuantileAt at = quantile_at(values.size(), q);
  const auto [low, high] = dsp::order_statistics_in_total_order(values, at.low, at.high);
  return between(low, high, at.fraction);
}

std::vector<std::size_t> aggression_evenly_sampled(std::size_t count) {
  constexpr std::size_t kCount = 48;
  std::vector<std::size_t> at(std::min(count, kCount));
  // Adding 23, the whole part of 47 / 2, rounds to the nearest index. With 100 values k = 0 gives
  // 0, k = 1 gives 122 / 47 = 2 and k = 47 gives 99. Above 48 values the step exceeds 1, so
  // positions stay distinct and ascending, as the search in analyze_frames needs.
  for (std::size_t k = 0; k < at.size(); ++k) at[k] = count <= kCount ? k : (23 + k * (count - 1)) / 47;
  return at;
}

std::vector<float> aggression_evenly_sample(std::span<const float> v) {
  std::vector<float> out;
  for (const std::size_t at : aggression_evenly_sampled(v.size())) out.push_back(v[at]);
  return out;
}

float aggression_grid_regularity(std::span<const std::size_t> positions) {
  const GapStats g = gap_stats(positions);
  return g.usable ? clamp01(1.0f - g.deviation / g.mean) : 0.0f;
}

float aggression_interval_cv(std::span<const std::size_t> positions) {
  const GapStats g = gap_stats(positions);
  return g.usable ? g.deviation / g.mean : 0.0f;
}

std::array<float, 4> aggression_window_summaries(std::span<const float> c, std::span<const float> r,
                                                 std::span<const float> f, std::span<const float> p,
                                                 std::span<const float> o, std::uint32_t sr) {
  // The series may differ in length; only the stretch they all cover is used, so the subspans
  // below stay in range.
  const std::size_t d = std::min({c.size(), r.size(), f.size(), p.size(), o.size()});
  if (d == 0) return {0.0f, 0.0f, 0.0f, 0.0f};
  // At 22050 Hz this is 861 frames, with a hop of 430. The lower limits of 1 keep the loop over
  // starts advancing.
  const auto w = std::max<std::size_t>(
      static_cast<std::size_t>(std::round(20.0 * static_cast<double>(sr) / 512.0)), 1);
  const std::size_t hop = std::max<std::size_t>(w / 2, 1);
  const std::size_t last = d > w ? d - w : 0;
  std::vector<std::size_t> starts;
  for (std::size_t s = 0; s <= last; s += hop) starts.push_back(s);
  // Adds a window flush with the end when the hops miss it: 1000 frames give starts 0 and 139. A
  // series no longer than one window gets the single start 0, so the list is not empty.
  if (starts.back() != last) starts.push_back(last);
  std::vector<float> drives, harsh, products;
  std::size_t hot = 0;
  for (const std::size_t s : starts) {
    const std::size_t m = std::min(d, s + w) - s;
    const auto ws = score_window(c.subspan(s, m), r.subspan(s, m), f.subspan(s, m), p.subspan(s, m), o.subspan(s, m), sr);
    drives.push_back(ws.drive);
    harsh.push_back(ws.harshness);
    // Multiplied per window, so a high value needs drive and harshness at the same time, not in
    // different parts of the signal. A window with 0.5 for both just counts as hot.
    products.push_back(ws.drive * ws.harshness);
    hot += products.back() >= 0.25f ? 1 : 0;
  }
  return {top_two_mean(drives), top_two_mean(harsh), static_cast<float>(hot) / static_cast<float>(starts.size()),
          top_two_mean(std::move(products))};
}

}  // namespace tymbra::analyze::aggression_dsp
