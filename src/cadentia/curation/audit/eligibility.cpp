#include "cadentia/curation/audit/eligibility.hpp"

#include <algorithm>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "cadentia/curation/project/value_rules.hpp"
#include "common/text/debug_text.hpp"

namespace cadentia::curation::audit {
namespace {

using project::TrackCandidate;
using types::AggressionStatus;

void below(std::vector<Finding>& out, std::string_view code, std::string_view word, std::optional<double> value,
           std::optional<double> bound) {
  if (value.has_value() && bound.has_value() && *value < *bound) {
    out.push_back({std::string(code), fmt::format("{} {:.3f} is below {:.3f}", word, *value, *bound)});
  }
}

void above(std::vector<Finding>& out, std::string_view code, std::string_view word, std::optional<double> value,
           std::optional<double> bound) {
  if (value.has_value() && bound.has_value() && *value > *bound) {
    out.push_back({std::string(code), fmt::format("{} {:.3f} exceeds {:.3f}", word, *value, *bound)});
  }
}

// The group keys of `texts`, a span of strings or of views.
template <class Text>
std::set<std::string> group_keys(std::span<const Text> texts) {
  std::set<std::string> keys;
  for (const Text& text : texts) keys.insert(project::group_key(text));
  return keys;
}

bool shares_any(const std::set<std::string>& a, const std::set<std::string>& b) {
  return std::ranges::any_of(a, [&](const std::string& key) { return b.contains(key); });
}

void flag_rules(std::vector<Finding>& out, const TrackCandidate& c, const types::EligibilityPolicy& e) {
  if (e.require_music && !c.is_music) out.push_back({"non_music", "track is not classified as music"});
  if (e.require_canonical && !c.is_canonical) {
    out.push_back({"non_canonical", "track is not the canonical recording"});
  }
  if (!e.allow_low_quality && c.quality_tier == "low") {
    out.push_back({"low_quality", "track is in the low quality tier"});
  }
}

void aggression_rules(std::vector<Finding>& out, const TrackCandidate& c, const types::PlaylistPolicy& policy) {
  const auto& e = policy.eligibility;
  const bool asked = e.min_aggression || e.max_aggression || policy.targets.aggression;
  const bool usable = c.aggression.status == AggressionStatus::kAvailable && c.aggression.score.has_value();
  if (asked && !usable) {
    out.push_back({"aggression_unknown", aggression_unknown_message(c)});
    return;
  }
  below(out, "aggression_too_low", "aggression", c.aggression.score, e.min_aggression);
  above(out, "aggression_too_high", "aggression", c.aggression.score, e.max_aggression);
}

void year_rules(std::vector<Finding>& out, const TrackCandidate& c, const types::EligibilityPolicy& e) {
  if (!c.year.has_value()) {
    if (e.min_year || e.max_year) out.push_back({"year_missing", "track has no usable original/file year"});
    return;
  }
  if (e.min_year && *c.year < *e.min_year) {
    out.push_back({"year_too_early", fmt::format("year {} is before the minimum", *c.year)});
  }
  if (e.max_year && *c.year > *e.max_year) {
    out.push_back({"year_too_late", fmt::format("year {} is after the maximum", *c.year)});
  }
}

}  // namespace

std::vector<Finding> eligibility_issues(const TrackCandidate& c, const types::PlaylistPolicy& policy) {
  const auto& e = policy.eligibility;
  std::vector<Finding> out;
  flag_rules(out, c, e);
  below(out, "duration_too_short", "duration", c.duration_sec, e.min_duration_sec);
  above(out, "duration_too_long", "duration", c.duration_sec, e.max_duration_sec);
  above(out, "too_vocal", "vocalness", c.vocalness, e.max_vocalness);
  aggression_rules(out, c, policy);
  below(out, "energy_too_low", "energy", c.energy, e.min_energy);
  above(out, "energy_too_high", "energy", c.energy, e.max_energy);
  below(out, "arousal_too_low", "arousal", c.arousal_index, e.min_arousal);
  above(out, "arousal_too_high", "arousal", c.arousal_index, e.max_arousal);
  below(out, "tension_too_low", "tension", c.tension_index, e.min_tension);
  above(out, "tension_too_high", "tension", c.tension_index, e.max_tension);
  // A track without an artist name still meets the artist lists, as the empty text.
  const std::string_view artist[] = {c.artist_name ? std::string_view(*c.artist_name) : std::string_view()};
  check_categories(out, "artist_not_included", "artist_excluded", "artist", artist, e.include_artists,
                   e.exclude_artists);
  check_categories(out, "genre_not_included", "genre_excluded", "genre", c.genres.keys(), e.include_genres,
                   e.exclude_genres);
  check_categories(out, "style_not_included", "style_excluded", "style", c.styles.keys(), e.include_styles,
                   e.exclude_styles);
  check_categories(out, "decade_not_included", "decade_excluded", "decade", c.decades.keys(), e.include_decades,
                   e.exclude_decades);
  year_rules(out, c, e);
  return out;
}

void check_categories(std::vector<Finding>& findings, std::string_view not_included_code,
                      std::string_view excluded_code, std::string_view kind,
                      std::span<const std::string_view> values, std::span<const std::string> include,
                      std::span<const std::string> exclude) {
  if (include.empty() && exclude.empty()) return;  // nothing to compare: spare the key folding
  const std::set<std::string> track = group_keys(values);
  const std::set<std::string> included = group_keys(include);
  const std::set<std::string> excluded = group_keys(exclude);
  if (!included.empty() && !shares_any(track, included)) {
    findings.push_back({std::string(not_included_code), fmt::format("track does not match an included {}", kind)});
  }
  if (!excluded.empty() && shares_any(track, excluded)) {
    findings.push_back({std::string(excluded_code), fmt::format("track matches an excluded {}", kind)});
  }
}

std::string aggression_unknown_message(const TrackCandidate& c) {
  switch (c.aggression.status) {
    case AggressionStatus::kAvailable: return "aggression evidence is available";
    case AggressionStatus::kAbstained:
      return fmt::format("{} abstained because the track lacks sufficient supported musical evidence",
                         project::kSupportedAggressionModel);
    case AggressionStatus::kMissing: return "track has no fused aggression analysis; rebuild from a current scan";
    case AggressionStatus::kIncompatibleModel: {
      const std::string model = c.aggression.model_id.has_value()
                                    ? fmt::format("Some({})", common::text::debug_quoted(*c.aggression.model_id))
                                    : std::string("None");
      return fmt::format("track aggression model {} is not comparable with {}", model,
                         project::kSupportedAggressionModel);
    }
    case AggressionStatus::kInvalidDiagnostics:
      return fmt::format("{} diagnostics are incomplete or outside [0,1]", project::kSupportedAggressionModel);
  }
  return {};
}

}  // namespace cadentia::curation::audit
