/*
 * Turns per-track analysis into numbers that can be compared across a library. curve_features
 * condenses one record at a time and needs no other track. composite_axes takes those results with
 * the same records, builds weighted components from them, standardises and averages these in
 * z_composite and ranks the outcome with percentile_rank, so a track's axes depend on the whole
 * list passed in. track_popularity_columns ranks listener counts on its own. Lists run parallel to
 * the records by index, and a row without data holds an empty optional.
 */
#include "cadentia/graph/features.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <numeric>

#include "cadentia/enrich/enrichment_data.hpp"
#include "cadentia/record/analysis_record.hpp"
#include "common/text/utf8.hpp"

namespace cadentia::graph {
namespace {

using record::AnalysisDto;
using Curve = std::optional<std::vector<float>>;

// Below this absolute mean a curve counts as flat at zero and ratios to the mean are not taken.
constexpr double kTinyMean = 1e-9;
// Rising runs at least this long count as one energy build.
constexpr std::size_t kBuildRun = 8;

// `values` must not be empty, as the sum is divided by its size. Summing in double limits the
// rounding error over long float curves.
double mean_of(const std::vector<float>& values) {
  double sum = 0.0;
  for (const float v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

// Divides by n, not n - 1: for 1 and 3 with mean 2 the squares sum to 2 and the result is 1.
double population_std(const std::vector<float>& values, double mean) {
  double squares = 0.0;
  for (const float v : values) squares += (v - mean) * (v - mean);
  return std::sqrt(squares / static_cast<double>(values.size()));
}

// max(0, value), then min(1, that); NaN stays NaN.
double clamp_unit(double value) { return std::isnan(value) ? value : std::min(1.0, std::max(0.0, value)); }

// The curve when it holds at least two values.
const std::vector<float>* usable_curve(const Curve& curve) {
  // Two values are the minimum because flow_smoothness divides by size() - 1. The pointer borrows
  // from the record and is null for an absent or shorter curve.
  return curve && curve->size() >= 2 ? &*curve : nullptr;
}

std::optional<double> per_minute(std::size_t count, float duration_sec) {
  // The negated comparison also turns away a NaN duration, which `duration_sec <= 0` would let
  // through.
  if (!(duration_sec > 0.0f)) return std::nullopt;
  return static_cast<double>(count) / (static_cast<double>(duration_sec) / 60.0);
}

// Spread between the 5th and 95th percentiles relative to the mean, so single outliers in a long
// curve count little. Quantiles interpolate between neighbours: with 11 values, 0.95 falls at
// position 9.5, halfway between sorted[9] and sorted[10]. The caller makes sure that the curve is
// not empty and the mean is not near zero.
std::optional<double> energy_arc_range(const std::vector<float>& curve, double mean) {
  std::vector<double> sorted(curve.begin(), curve.end());
  // Plain < is no valid sort order once a NaN is present; the integer keys give every value a
  // fixed place.
  std::sort(sorted.begin(), sorted.end(),
            [](double a, double b) { return total_order_key(a) < total_order_key(b); });
  const auto quantile = [&](double p) {
    const double position = p * static_cast<double>(sorted.size() - 1);
    const auto lo = static_cast<std::size_t>(std::floor(position));
    const auto hi = static_cast<std::size_t>(std::ceil(position));
    if (lo == hi) return sorted[lo];
    const double t = position - static_cast<double>(lo);
    return (1.0 - t) * sorted[lo] + t * sorted[hi];
  };
  return (quantile(0.95) - quantile(0.05)) / mean;
}

// Counts strictly rising runs. `run` counts values, not steps, so eight values with seven rises
// are enough for a build. An equal or lower value ends the run and starts the next at 1.
std::size_t energy_builds(const std::vector<float>& curve) {
  if (curve.size() < 2) return 0;
  std::size_t builds = 0;
  std::size_t run = 1;
  for (std::size_t i = 1; i < curve.size(); ++i) {
    if (curve[i] > curve[i - 1]) {
      ++run;
      continue;
    }
    if (run >= kBuildRun) ++builds;
    run = 1;
  }
  // A run that lasts to the end of the curve is never closed inside the loop, so it is counted
  // here.
  return run >= kBuildRun ? builds + 1 : builds;
}

// One minus the mean absolute step relative to the mean level. For 1, 2, 3 the steps average 1 and
// the mean is 2, giving 0.5; a flat curve gives 1. Needs at least two values and a mean away from
// zero, both checked by curve_features.
std::optional<double> flow_smoothness(const std::vector<float>& curve, double mean) {
  double steps = 0.0;
  for (std::size_t i = 1; i < curve.size(); ++i) steps += std::fabs(static_cast<double>(curve[i]) - curve[i - 1]);
  return clamp_unit(1.0 - steps / static_cast<double>(curve.size() - 1) / mean);
}

// Shannon entropy in bits over how often each label occurs: labels A, A, B, C have shares 0.5,
// 0.25, 0.25 and give 1.5. With no events both outputs stay absent, while chord_churn can still be
// 0.
void chord_features(const std::vector<record::ChordEventDto>& events, CurveFeatures& out) {
  if (events.empty()) return;
  std::map<std::string_view, std::size_t> counts;
  for (const auto& event : events) ++counts[event.label];
  double entropy = 0.0;
  for (const auto& [label, count] : counts) {
    const double p = static_cast<double>(count) / static_cast<double>(events.size());
    entropy -= p * std::log2(p);
  }
  out.chord_vocab = counts.size();
  out.chord_entropy = entropy;
}

std::optional<double> widen(const std::optional<float>& value) {
  return value ? std::optional<double>(*value) : std::nullopt;
}

// One component's values: `field` of each record, absent for non-music records when `music_only`.
template <class Field>
Component component(const TrackList& records, const std::vector<bool>& is_music, bool music_only, double weight,
                    Field field) {
  // Rows start absent, and a skipped row stays so, which keeps it out of the component's mean and
  // deviation as well as its own sum.
  Component c{OptionalNumbers(records.size()), weight};
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (music_only && !is_music[i]) continue;
    c.values[i] = field(i, records[i]->analysis);
  }
  return c;
}

// The component taken from an already computed per-record list.
Component from_list(const OptionalNumbers& values, const std::vector<bool>& is_music, bool music_only,
                    double weight) {
  Component c{values, weight};
  if (music_only) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (!is_music[i]) c.values[i].reset();
    }
  }
  return c;
}

// The cuts belong to the upper tier, as the comparisons are strict. Absent quality gives an absent
// tier, not "low".
std::optional<std::string> quality_tier(const std::optional<double>& quality) {
  if (!quality) return std::nullopt;
  if (*quality < 0.3333333333333333) return "low";
  if (*quality < 0.6666666666666666) return "mid";
  return "high";
}

}  // namespace

std::uint64_t total_order_key(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  // Negative doubles have the sign bit set and larger bits the lower they are, so inverting all
  // bits reverses their order and clears the top bit. Setting that bit on the others puts them
  // above: -0 becomes 0x7FFF...F and +0 becomes 0x8000...0, right next to it.
  return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

CurveFeatures curve_features(const record::AnalysisRecord& record) {
  const AnalysisDto& a = record.analysis;
  CurveFeatures out;
  if (const auto* loudness = usable_curve(a.loudness_curve)) {
    out.macro_dynamics = population_std(*loudness, mean_of(*loudness));
  }
  if (const auto* energy = usable_curve(a.energy_curve)) {
    const double mean = mean_of(*energy);
    // The later divisions by the mean rely on this test; a NaN mean fails it too and leaves both
    // fields absent.
    if (std::fabs(mean) >= kTinyMean) {
      out.energy_arc_range = energy_arc_range(*energy, mean);
      out.flow_smoothness = flow_smoothness(*energy, mean);
    }
  }
  // Reads the curve directly and not through usable_curve, so a curve of one value reports 0
  // builds per minute instead of an absent figure.
  if (a.energy_curve) out.energy_builds_per_min = per_minute(energy_builds(*a.energy_curve), a.duration_sec);
  if (a.chord_events) {
    chord_features(*a.chord_events, out);
    out.chord_churn = per_minute(a.chord_events->size(), a.duration_sec);
  }
  if (const auto* tempo = usable_curve(a.tempo_curve)) {
    const double mean = mean_of(*tempo);
    // Spread relative to the mean tempo: a mean of 120 with a deviation of 6 gives 1 - 0.05 =
    // 0.95.
    if (std::fabs(mean) >= kTinyMean) out.tempo_steadiness = clamp_unit(1.0 - population_std(*tempo, mean) / mean);
  }
  if (a.segments) out.seg_density = per_minute(a.segments->size(), a.duration_sec);
  return out;
}

// Works in two passes: mean and deviation per component over its present values, then a sum per
// row. Each component must have as many values as the first. Example: values 1 and 3 with weight 1
// give z of -1 and 1; a second component with only 5 in row two adds 0 there. The rows come out as
// -1 and (1 + 0) / 2 = 0.5.
OptionalNumbers z_composite(const std::vector<Component>& components) {
  if (components.empty()) return {};
  struct Stats {
    double mean = 0.0;
    double std = 0.0;
  };
  std::vector<Stats> stats;
  for (const auto& c : components) {
    double sum = 0.0;
    std::size_t m = 0;
    for (const auto& v : c.values) {
      if (v) sum += *v, ++m;
    }
    Stats s;
    if (m > 0) {
      s.mean = sum / static_cast<double>(m);
      double squares = 0.0;
      for (const auto& v : c.values) {
        if (v) squares += (*v - s.mean) * (*v - s.mean);
      }
      s.std = m > 1 ? std::sqrt(squares / static_cast<double>(m)) : 0.0;
    }
    stats.push_back(s);
  }
  OptionalNumbers out(components.front().values.size());
  for (std::size_t row = 0; row < out.size(); ++row) {
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t k = 0; k < components.size(); ++k) {
      const auto& v = components[k].values[row];
      if (!v) continue;
      // A constant or single-valued component has no spread and counts as 0 instead of dividing by
      // zero. A NaN deviation fails the test as well and ends up the same.
      const double z = stats[k].std > 0.0 ? (*v - stats[k].mean) / stats[k].std : 0.0;
      sum += components[k].weight * z;
      ++count;
    }
    // Divides by the number of components present, not by the sum of weights, so negative weights
    // cannot cancel the divisor. A row with none stays absent.
    if (count > 0) out[row] = sum / static_cast<double>(count);
  }
  return out;
}

// `mode_word` must be in lower case already, since only the key is folded.
OptionalNumbers mode_indicator(const TrackList& records, std::string_view mode_word) {
  OptionalNumbers out(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& key = records[i]->analysis.key;
    if (!key) continue;
    out[i] = common::text::to_lower(*key).find(mode_word) != std::string::npos ? 1.0 : 0.0;
  }
  return out;
}

OptionalNumbers percentile_rank(const OptionalNumbers& values, std::span<const std::string_view> ids) {
  std::vector<std::size_t> present;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i]) present.push_back(i);
  }
  // Sorts row indices, not values, so that ranks can be written back to their rows. `ids` is read
  // at the same indices and must cover all of `values`. Equal values do not share a rank; the id
  // settles their order independently of the input order.
  std::stable_sort(present.begin(), present.end(), [&](std::size_t a, std::size_t b) {
    const auto ka = total_order_key(*values[a]);
    const auto kb = total_order_key(*values[b]);
    return ka != kb ? ka < kb : ids[a] < ids[b];
  });
  OptionalNumbers out(values.size());
  const std::size_t j = present.size();
  for (std::size_t k = 0; k < j; ++k) {
    // Three present values get 0, 0.5 and 1. A single one is handled apart because j - 1 would be
    // zero.
    out[present[k]] = j == 1 ? 0.5 : static_cast<double>(k) / static_cast<double>(j - 1);
  }
  return out;
}

// `curves` must hold the features of `records` in the same order. Arousal, valence and tension use
// only music rows, so other records get no rank there and do not shift the statistics; recording
// quality compares all records.
std::vector<CompositeAxes> composite_axes(const TrackList& records, const std::vector<CurveFeatures>& curves) {
  const std::size_t n = records.size();
  std::vector<bool> is_music(n);
  std::vector<std::string_view> ids(n);
  OptionalNumbers entropy(n), dynamics(n), churn(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& flatness = records[i]->analysis.spectral_flatness_mean;
    // A record without a flatness value counts as music, as does one exactly at the threshold.
    is_music[i] = !flatness || *flatness <= 0.1f;
    ids[i] = records[i]->source.content_hash;
    entropy[i] = curves[i].chord_entropy;
    dynamics[i] = curves[i].macro_dynamics;
    churn[i] = curves[i].chord_churn;
  }
  const auto field = [&](bool music_only, double weight, auto pick) {
    return component(records, is_music, music_only, weight, [pick](std::size_t, const AnalysisDto& a) { return pick(a); });
  };
  const auto contrast_mean = [](const AnalysisDto& a) -> std::optional<double> {
    if (!a.spectral_contrast_mean || a.spectral_contrast_mean->empty()) return std::nullopt;
    const float sum = std::accumulate(a.spectral_contrast_mean->begin(), a.spectral_contrast_mean->end(), 0.0f);
    return sum / static_cast<float>(a.spectral_contrast_mean->size());
  };
  const auto first_mfcc = [](const AnalysisDto& a) -> std::optional<double> {
    if (!a.mfcc_mean || a.mfcc_mean->empty()) return std::nullopt;
    return a.mfcc_mean->front();
  };
  const auto major = mode_indicator(records, "major");
  const auto minor = mode_indicator(records, "minor");
  const auto arousal = z_composite({
      field(true, 1.0, [](const AnalysisDto& a) { return widen(a.energy); }),
      field(true, 1.0, [](const AnalysisDto& a) { return std::optional<double>(a.spectral_centroid_mean); }),
      field(true, 1.0, [](const AnalysisDto& a) { return std::optional<double>(a.onset_density); }),
      field(true, 1.0, [](const AnalysisDto& a) { return widen(a.danceability); }),
      field(true, 1.0, contrast_mean),
      field(true, 1.0, first_mfcc),
  });
  const auto valence = z_composite({
      field(true, 1.0, [](const AnalysisDto& a) { return widen(a.key_confidence); }),
      field(true, -1.0, [](const AnalysisDto& a) { return widen(a.dissonance); }),
      from_list(major, is_music, true, 1.0),
      from_list(entropy, is_music, true, -1.0),
  });
  const auto tension = z_composite({
      field(true, 1.0, [](const AnalysisDto& a) { return widen(a.dissonance); }),
      from_list(minor, is_music, true, 1.0),
      from_list(entropy, is_music, true, 1.0),
  });
  // The only composite built with music_only off. Chord churn and dissonance carry a negative
  // weight, so high values of either lower the quality.
  const auto quality = z_composite({
      from_list(dynamics, is_music, false, 1.0),
      from_list(churn, is_music, false, -1.0),
      field(false, -1.0, [](const AnalysisDto& a) { return widen(a.dissonance); }),
      field(false, 1.0, [](const AnalysisDto& a) { return std::optional<double>(a.bpm_confidence); }),
  });
  const auto arousal_rank = percentile_rank(arousal, ids);
  const auto valence_rank = percentile_rank(valence, ids);
  const auto tension_rank = percentile_rank(tension, ids);
  const auto quality_rank = percentile_rank(quality, ids);
  std::vector<CompositeAxes> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = {arousal_rank[i], valence_rank[i], tension_rank[i], quality_rank[i], quality_tier(quality_rank[i]),
              is_music[i]};
  }
  return out;
}

// A null `enrichment` is allowed: the columns still get one entry per record, with no numbers and
// no matches.
TrackPopularityColumns track_popularity_columns(const TrackList& records, const enrich::EnrichmentData* enrichment) {
  TrackPopularityColumns out;
  const std::size_t n = records.size();
  out.listeners.resize(n);
  out.playcount.resize(n);
  out.has_match.resize(n, false);
  out.popularity.resize(n);
  for (std::size_t i = 0; i < n && enrichment; ++i) {
    const auto found = enrichment->tracks.find(records[i]->source.content_hash);
    // Entries not fetched or marked failed are treated as no match. An accepted entry sets
    // has_match even when its listener count is absent, but then takes no part in the ranking.
    if (found == enrichment->tracks.end() || !found->second.fetched || found->second.failed) continue;
    out.listeners[i] = found->second.listeners;
    out.playcount[i] = found->second.playcount;
    out.has_match[i] = true;
  }
  std::vector<std::size_t> ranked;
  for (std::size_t i = 0; i < n; ++i) {
    if (out.listeners[i]) ranked.push_back(i);
  }
  std::stable_sort(ranked.begin(), ranked.end(), [&](std::size_t a, std::size_t b) {
    if (*out.listeners[a] != *out.listeners[b]) return *out.listeners[a] < *out.listeners[b];
    return records[a]->source.content_hash < records[b]->source.content_hash;
  });
  const std::size_t f = ranked.size();
  if (f == 1) out.popularity[ranked[0]] = 0.5;
  // Each pass handles one group [s, e) of equal counts and gives it the middle of its positions.
  // Counts 10, 20, 20, 30 yield 0, 0.5, 0.5 and 1: the pair has s = 1 and e = 3, so 3 * 0.5 / 3.
  // The f > 1 test keeps the divisor above zero.
  for (std::size_t s = 0; f > 1 && s < f;) {
    std::size_t e = s + 1;
    while (e < f && *out.listeners[ranked[e]] == *out.listeners[ranked[s]]) ++e;
    const double value = static_cast<double>(s + e - 1) * 0.5 / static_cast<double>(f - 1);
    for (std::size_t k = s; k < e; ++k) out.popularity[ranked[k]] = value;
    s = e;
  }
  return out;
}

}  // namespace cadentia::graph
