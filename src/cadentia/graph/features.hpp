#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cadentia::record {
struct AnalysisRecord;
}

namespace cadentia::enrich {
struct EnrichmentData;
}

namespace cadentia::graph {

using TrackList = std::vector<const record::AnalysisRecord*>;
using OptionalNumbers = std::vector<std::optional<double>>;

// Summaries of one track's curves and event lists; each absent when its input is missing.
struct CurveFeatures {
  std::optional<double> macro_dynamics;
  std::optional<double> energy_arc_range;
  std::optional<double> energy_builds_per_min;
  std::optional<double> flow_smoothness;
  std::optional<std::uint64_t> chord_vocab;
  std::optional<double> chord_entropy;
  std::optional<double> chord_churn;
  std::optional<double> tempo_steadiness;
  std::optional<double> seg_density;
};

// A track's place on the library-relative scales (percentiles in [0, 1]).
struct CompositeAxes {
  std::optional<double> arousal_index;
  std::optional<double> valence_index;
  std::optional<double> tension_index;
  std::optional<double> recording_quality;
  std::optional<std::string> quality_tier;  // "low", "mid" or "high"
  bool is_music = true;
};

// One input of a composite: one optional value per record, and its sign.
struct Component {
  OptionalNumbers values;
  double weight = 1.0;
};

// Last.fm columns of the tracks, one entry per track.
struct TrackPopularityColumns {
  std::vector<std::optional<std::int64_t>> listeners;
  std::vector<std::optional<std::int64_t>> playcount;
  std::vector<bool> has_match;
  OptionalNumbers popularity;
};

// The IEEE total order as an unsigned key: -NaN < -inf < negatives < -0 < +0 < positives < +inf < +NaN.
std::uint64_t total_order_key(double value);

CurveFeatures curve_features(const record::AnalysisRecord& record);

std::vector<CompositeAxes> composite_axes(const TrackList& records, const std::vector<CurveFeatures>& curves);

// Per row, the mean of weight × z-score over the components present in that row.
OptionalNumbers z_composite(const std::vector<Component>& components);

// 1 when the lower-cased key holds `mode_word`, 0 when not, absent without a key.
OptionalNumbers mode_indicator(const TrackList& records, std::string_view mode_word);

// Present values ranked in IEEE total order, ties by `ids` bytes: the k-th of j gets k / (j - 1),
// a single one 0.5.
OptionalNumbers percentile_rank(const OptionalNumbers& values, std::span<const std::string_view> ids);

// Listener counts, play counts and match flags of the usable Last.fm entries, and each track's
// listener percentile (equal counts share their mean position).
TrackPopularityColumns track_popularity_columns(const TrackList& records, const enrich::EnrichmentData* enrichment);

}  // namespace cadentia::graph
