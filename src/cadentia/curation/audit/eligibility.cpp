/*
 * Tests one candidate against a policy's eligibility rules and reports every broken rule as a
 * code, with or without a message. One rule sequence, written as templates over a sink, serves
 * both uses, so both results hold the same codes in the same order. A numeric bound is skipped
 * when the track lacks the value, but year and aggression report the absence if the policy asks
 * about them. Text lists are compared by group keys. The category check and the unknown-aggression
 * message can also be called by themselves.
 */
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

// Where the rules report what a track breaks. A rule hands its message as a function, so that a
// sink keeping only the codes never formats one.
struct FindingSink {
  std::vector<Finding>& findings;
  template <class Message>
  void add(std::string_view code, Message message) {
    // The message function runs at once, so the rules may capture their locals by reference.
    findings.push_back({std::string(code), std::string(message())});
  }
};
struct CodeSink {
  // Holds views, not copies. They stay valid after the rules return because the codes passed in
  // this file are string literals.
  std::vector<std::string_view>& codes;
  template <class Message>
  void add(std::string_view code, Message) {
    codes.push_back(code);
  }
};

// A missing value or bound gives no finding, and a value equal to the bound passes. An energy of
// 0.3 against a minimum of 0.4 reads "energy 0.300 is below 0.400".
template <class Sink>
void below(Sink& out, std::string_view code, std::string_view word, std::optional<double> value,
           std::optional<double> bound) {
  if (value.has_value() && bound.has_value() && *value < *bound) {
    out.add(code, [&] { return fmt::format("{} {:.3f} is below {:.3f}", word, *value, *bound); });
  }
}

// The counterpart of below for upper limits; here too, equality passes and a missing side is
// skipped.
template <class Sink>
void above(Sink& out, std::string_view code, std::string_view word, std::optional<double> value,
           std::optional<double> bound) {
  if (value.has_value() && bound.has_value() && *value > *bound) {
    out.add(code, [&] { return fmt::format("{} {:.3f} exceeds {:.3f}", word, *value, *bound); });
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

// One shared key is enough to satisfy the include list, and one is enough to break the exclude
// list. The two are tested separately: a track with the keys jazz and rock, jazz included and rock
// excluded, gets only the excluded finding.
template <class Sink>
void categories(Sink& out, std::string_view not_included_code, std::string_view excluded_code,
                std::string_view kind, std::span<const std::string_view> values, std::span<const std::string> include,
                std::span<const std::string> exclude) {
  if (include.empty() && exclude.empty()) return;  // nothing to compare: spare the key folding
  const std::set<std::string> track = group_keys(values);
  const std::set<std::string> included = group_keys(include);
  const std::set<std::string> excluded = group_keys(exclude);
  // A track with no values fails any include list that has entries, but it cannot match an exclude
  // list.
  if (!included.empty() && !shares_any(track, included)) {
    out.add(not_included_code, [&] { return fmt::format("track does not match an included {}", kind); });
  }
  if (!excluded.empty() && shares_any(track, excluded)) {
    out.add(excluded_code, [&] { return fmt::format("track matches an excluded {}", kind); });
  }
}

template <class Sink>
void flag_rules(Sink& out, const TrackCandidate& c, const types::EligibilityPolicy& e) {
  if (e.require_music && !c.is_music) out.add("non_music", [] { return "track is not classified as music"; });
  if (e.require_canonical && !c.is_canonical) {
    out.add("non_canonical", [] { return "track is not the canonical recording"; });
  }
  // Only the tier text "low" is turned away; every other text passes.
  if (!e.allow_low_quality && c.quality_tier == "low") {
    out.add("low_quality", [] { return "track is in the low quality tier"; });
  }
}

// An aggression target needs usable evidence just as the bounds do, even though no rule here
// compares the score with the target.
template <class Sink>
void aggression_rules(Sink& out, const TrackCandidate& c, const types::PlaylistPolicy& policy) {
  const auto& e = policy.eligibility;
  const bool asked = e.min_aggression || e.max_aggression || policy.targets.aggression;
  const bool usable = c.aggression.status == AggressionStatus::kAvailable && c.aggression.score.has_value();
  // Returning here keeps a score that comes with another status from being compared with the
  // bounds.
  if (asked && !usable) {
    out.add("aggression_unknown", [&] { return aggression_unknown_message(c); });
    return;
  }
  below(out, "aggression_too_low", "aggression", c.aggression.score, e.min_aggression);
  above(out, "aggression_too_high", "aggression", c.aggression.score, e.max_aggression);
}

// A missing year matters only if a bound is set. Both bounds are inclusive: with a minimum of
// 1990, 1990 passes and 1989 does not.
template <class Sink>
void year_rules(Sink& out, const TrackCandidate& c, const types::EligibilityPolicy& e) {
  if (!c.year.has_value()) {
    if (e.min_year || e.max_year) out.add("year_missing", [] { return "track has no usable original/file year"; });
    return;
  }
  if (e.min_year && *c.year < *e.min_year) {
    out.add("year_too_early", [&] { return fmt::format("year {} is before the minimum", *c.year); });
  }
  if (e.max_year && *c.year > *e.max_year) {
    out.add("year_too_late", [&] { return fmt::format("year {} is after the maximum", *c.year); });
  }
}

// Runs every rule without stopping at the first one broken, so a track can collect several
// findings. Their order follows the calls here. Unknown duration, vocalness, energy, arousal or
// tension passes its bounds.
template <class Sink>
void all_rules(Sink& out, const TrackCandidate& c, const types::PlaylistPolicy& policy) {
  const auto& e = policy.eligibility;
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
  categories(out, "artist_not_included", "artist_excluded", "artist", artist, e.include_artists, e.exclude_artists);
  categories(out, "genre_not_included", "genre_excluded", "genre", c.genres.keys(), e.include_genres,
             e.exclude_genres);
  categories(out, "style_not_included", "style_excluded", "style", c.styles.keys(), e.include_styles,
             e.exclude_styles);
  categories(out, "decade_not_included", "decade_excluded", "decade", c.decades.keys(), e.include_decades,
             e.exclude_decades);
  year_rules(out, c, e);
}

}  // namespace

std::vector<Finding> eligibility_issues(const TrackCandidate& c, const types::PlaylistPolicy& policy) {
  std::vector<Finding> findings;
  FindingSink sink{findings};
  all_rules(sink, c, policy);
  return findings;
}

// Gives the codes alone for callers that don't need the text; no message is formatted.
std::vector<std::string_view> eligibility_codes(const TrackCandidate& c, const types::PlaylistPolicy& policy) {
  std::vector<std::string_view> codes;
  CodeSink sink{codes};
  all_rules(sink, c, policy);
  return codes;
}

// Lets other checks apply the same include and exclude test with their own codes. Findings are
// appended, and those already in the vector stay.
void check_categories(std::vector<Finding>& findings, std::string_view not_included_code,
                      std::string_view excluded_code, std::string_view kind,
                      std::span<const std::string_view> values, std::span<const std::string> include,
                      std::span<const std::string> exclude) {
  FindingSink sink{findings};
  categories(sink, not_included_code, excluded_code, kind, values, include, exclude);
}

// Picks the text by status alone, without looking at the score.
std::string aggression_unknown_message(const TrackCandidate& c) {
  switch (c.aggression.status) {
    case AggressionStatus::kAvailable: return "aggression evidence is available";
    case AggressionStatus::kAbstained:
      return fmt::format("{} abstained because the track lacks sufficient supported musical evidence",
                         project::kSupportedAggressionModel);
    case AggressionStatus::kMissing: return "track has no fused aggression analysis; rebuild from a current scan";
    case AggressionStatus::kIncompatibleModel: {
      // The wrapper keeps an absent model id, shown as None, apart from a present one whose text
      // happens to be None.
      const std::string model = c.aggression.model_id.has_value()
                                    ? fmt::format("Some({})", common::text::debug_quoted(*c.aggression.model_id))
                                    : std::string("None");
      return fmt::format("track aggression model {} is not comparable with {}", model,
                         project::kSupportedAggressionModel);
    }
    case AggressionStatus::kInvalidDiagnostics:
      return fmt::format("{} diagnostics are incomplete or outside [0,1]", project::kSupportedAggressionModel);
  }
  // Reached only if the status holds a value outside the cases above.
  return {};
}

}  // namespace cadentia::curation::audit
