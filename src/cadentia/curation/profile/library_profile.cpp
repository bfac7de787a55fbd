/*
 * Condenses a span of track candidates into one LibraryProfile: distinct counts, flag, tier and
 * model counts, and a StatSummary for each axis. profile_library projects the graph and hands the
 * result to profile_candidates, which runs over the candidates for the distinct keys, again for
 * the flags, and then once per axis. An axis pairs a name with a function giving an optional
 * number, so summarise works on plain vectors whatever field they came from. The describe lambdas
 * hold the member lists that write_value passes to write_members.
 */
#include "cadentia/curation/profile/library_profile.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <functional>
#include <string_view>

#include "cadentia/curation/audit/eligibility.hpp"
#include "cadentia/curation/project/project_tracks.hpp"
#include "cadentia/curation/types/detail/member_table.hpp"
#include "cadentia/curation/types/playlist_policy.hpp"

namespace cadentia::curation::profile {
namespace {

using project::TrackCandidate;
using types::AggressionStatus;

using AxisValue = std::function<std::optional<double>(const TrackCandidate&)>;

// The name becomes the key in LibraryProfile::stats. A candidate for which the function gives none
// is left out of `present` but still counted in `total`.
struct Axis {
  std::string_view name;
  AxisValue value;
};

// A diagnostic counts when the model judged the track, whether or not it gave a score.
AxisValue diagnostic(std::optional<double> types::AggressionEvidence::* member) {
  return [member](const TrackCandidate& c) -> std::optional<double> {
    const auto status = c.aggression.status;
    // An abstained track has no score, yet its diagnostics passed their checks, so they count here
    // while the "aggression" axis leaves the track out. Under the other statuses the members may
    // still hold numbers, such as those of another model, which must not mix into these figures.
    if (status != AggressionStatus::kAvailable && status != AggressionStatus::kAbstained) return std::nullopt;
    return c.aggression.*member;
  };
}

AxisValue field(std::optional<double> TrackCandidate::* member) {
  return [member](const TrackCandidate& c) { return c.*member; };
}

// Built on the first call and shared by later ones. The order of the entries does not show in the
// profile, whose stats map sorts by name. The array size must match the entries: a missing one
// would leave an empty function, which throws when called.
const std::array<Axis, 15>& axes() {
  static const std::array<Axis, 15> table = {{
      {"duration_sec", field(&TrackCandidate::duration_sec)},
      {"energy", field(&TrackCandidate::energy)},
      {"arousal_index", field(&TrackCandidate::arousal_index)},
      {"tension_index", field(&TrackCandidate::tension_index)},
      {"valence_index", field(&TrackCandidate::valence_index)},
      {"vocalness", field(&TrackCandidate::vocalness)},
      {"aggression",
       [](const TrackCandidate& c) {
         // The status has to be asked first, because the evidence keeps an out-of-range score next
         // to kInvalidDiagnostics.
         return c.aggression.status == AggressionStatus::kAvailable ? c.aggression.score : std::nullopt;
       }},
      {"aggression_confidence", diagnostic(&types::AggressionEvidence::confidence)},
      {"aggression_forcefulness", diagnostic(&types::AggressionEvidence::forcefulness)},
      {"aggression_harshness", diagnostic(&types::AggressionEvidence::harshness)},
      {"aggression_tension", diagnostic(&types::AggressionEvidence::tension)},
      {"aggression_rhythm", diagnostic(&types::AggressionEvidence::rhythm)},
      {"flow_smoothness", field(&TrackCandidate::flow_smoothness)},
      {"recording_quality", field(&TrackCandidate::recording_quality)},
      {"popularity", field(&TrackCandidate::popularity)},
  }};
  return table;
}

// Linear interpolation between the two ranks around (n - 1) * q of the sorted values.
double percentile(const std::vector<double>& sorted, double q) {
  // Needs at least one value, since size() - 1 would wrap around on an empty vector. For 10, 20,
  // 30, 40 and q = 0.25 the position is 0.75, so i = 0, j = 1 and the result is 0.25 * 10 + 0.75 *
  // 20 = 17.5.
  const double position = static_cast<double>(sorted.size() - 1) * q;
  const double lower = std::floor(position);
  const double fraction = position - lower;
  const auto i = static_cast<std::size_t>(lower);
  // Rounding up instead of adding 1 keeps j inside the vector when the position is a whole rank:
  // with a single value both i and j are 0.
  const auto j = static_cast<std::size_t>(std::ceil(position));
  return (1.0 - fraction) * sorted[i] + fraction * sorted[j];
}

StatSummary summarise(std::vector<double> values, std::uint64_t total) {
  StatSummary s;
  s.present = values.size();
  s.total = total;
  // Returning here leaves the six optional members unset and keeps the division and percentile
  // away from an empty vector.
  if (values.empty()) return s;
  // The strong order puts -0.0 before 0.0, which < would leave in input order. As the sum below
  // runs over the sorted values, the rounding of the mean does not depend on the order of the
  // candidates.
  std::ranges::stable_sort(values, [](double a, double b) { return std::strong_order(a, b) < 0; });
  double sum = 0.0;
  for (const double v : values) sum += v;
  s.mean = sum / static_cast<double>(values.size());
  s.min = values.front();
  s.p25 = percentile(values, 0.25);
  s.median = percentile(values, 0.5);
  s.p75 = percentile(values, 0.75);
  s.max = values.back();
  return s;
}

// unique only drops neighbours, so the sort must come first: b, a, b becomes a, b, b and counts as
// 2.
std::uint64_t distinct(std::vector<std::string_view> texts) {
  std::ranges::sort(texts);
  return static_cast<std::uint64_t>(std::ranges::distance(texts.begin(), std::unique(texts.begin(), texts.end())));
}

void count_distinct(std::span<const TrackCandidate> candidates, LibraryProfile& p) {
  std::vector<std::string_view> artists, albums, songs, styles;
  for (const TrackCandidate& c : candidates) {
    if (!c.artist_key.empty()) artists.push_back(c.artist_key);
    if (!c.album_id.empty()) albums.push_back(c.album_id);
    songs.push_back(c.song_key.has_value() ? std::string_view(*c.song_key) : std::string_view(c.content_hash));
    styles.insert(styles.end(), c.styles.begin(), c.styles.end());
  }
  p.unique_artists = distinct(std::move(artists));
  p.unique_albums = distinct(std::move(albums));
  p.unique_songs = distinct(std::move(songs));
  p.unique_styles = distinct(std::move(styles));
}

void count_flags(std::span<const TrackCandidate> candidates, LibraryProfile& p) {
  const auto policy = types::PlaylistPolicy::for_preset(types::PlaylistPreset::kGeneral);
  for (const TrackCandidate& c : candidates) {
    p.music_tracks += c.is_music ? 1 : 0;
    p.canonical_tracks += c.is_canonical ? 1 : 0;
    p.eligible_default_tracks += audit::eligibility_issues(c, policy).empty() ? 1 : 0;
    // The index operator starts a new tier at 0, so only tiers that occur get an entry. A stored
    // tier named "unknown" shares the entry of the tracks without one.
    ++p.quality_tiers[c.quality_tier.value_or("unknown")];
    // The status plays no part here: a track judged by an unsupported model is counted under that
    // model although it adds nothing to the aggression axes.
    if (c.aggression.model_id.has_value()) ++p.aggression_models[*c.aggression.model_id];
  }
}

// The calls follow the declaration order of StatSummary, which the written text promises to keep.
constexpr auto describe_summary = [](auto& v, auto& s) {
  v.required("present", s.present);
  v.required("total", s.total);
  v.optional("mean", s.mean);
  v.optional("min", s.min);
  v.optional("p25", s.p25);
  v.optional("median", s.median);
  v.optional("p75", s.p75);
  v.optional("max", s.max);
};

constexpr auto describe_profile = [](auto& v, auto& p) {
  v.required("tracks", p.tracks);
  v.required("music_tracks", p.music_tracks);
  v.required("canonical_tracks", p.canonical_tracks);
  v.required("eligible_default_tracks", p.eligible_default_tracks);
  v.required("unique_artists", p.unique_artists);
  v.required("unique_albums", p.unique_albums);
  v.required("unique_songs", p.unique_songs);
  v.required("unique_styles", p.unique_styles);
  v.required("quality_tiers", p.quality_tiers);
  v.required("aggression_models", p.aggression_models);
  v.required("stats", p.stats);
};

}  // namespace

// An empty span gives zero counts, but stats still holds an entry for each axis, with `present`
// and `total` both 0.
LibraryProfile profile_candidates(std::span<const TrackCandidate> candidates) {
  LibraryProfile p;
  p.tracks = candidates.size();
  count_distinct(candidates, p);
  count_flags(candidates, p);
  for (const Axis& axis : axes()) {
    std::vector<double> values;
    for (const TrackCandidate& c : candidates) {
      const auto value = axis.value(c);
      // One NaN or infinity would spoil the mean and the extremes, so such a value is treated like
      // an absent one.
      if (value.has_value() && std::isfinite(*value)) values.push_back(*value);
    }
    // emplace would silently keep the first of two axes with one name, so the names in axes() must
    // differ.
    p.stats.emplace(axis.name, summarise(std::move(values), candidates.size()));
  }
  return p;
}

std::expected<LibraryProfile, error::CadentiaError> profile_library(const ombrel::graph::dir_graph::DirGraph& graph) {
  auto candidates = project::project_tracks(graph);
  if (!candidates.has_value()) return std::unexpected(std::move(candidates.error()));
  return profile_candidates(*candidates);
}

void write_value(common::json::Writer& out, const StatSummary& v) {
  types::detail::write_members(out, v, describe_summary);
}
void write_value(common::json::Writer& out, const LibraryProfile& v) {
  types::detail::write_members(out, v, describe_profile);
}

}  // namespace cadentia::curation::profile
