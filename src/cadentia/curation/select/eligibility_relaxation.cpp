/*
 * Works out which policy members rejected tracks and how far each must move to let a wanted number
 * back in. Rejection codes from the audit drive everything: tables and a few aggression branches
 * map a code to its member, its distance and its loosening. One pass over the removed tracks
 * counts rejections, a second ranks the admissible ones by how little they break, and the best of
 * these widen a copy of the policy. The values before and after are then read from the JSON form
 * of both policies, and two text functions turn the result into phrases for a refusal.
 */
#include "cadentia/curation/select/eligibility_relaxation.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "cadentia/curation/audit/eligibility.hpp"
#include "common/json/value.hpp"
#include "common/json/writer.hpp"

namespace cadentia::curation::select {
namespace {

using project::TrackCandidate;
using types::EligibilityPolicy;
using types::PlaylistPolicy;

// A numeric bound and the track value it is compared with. A duration's distance from its bound
// counts in ten-minute units, so that it weighs about as much as a feature's on [0, 1].
struct Bound {
  std::string_view code;
  std::string_view member;
  std::optional<double> EligibilityPolicy::*bound;
  std::optional<double> TrackCandidate::*value;
  bool minimum;
  double scale;
};
// One row serves three uses: members_of reads the name, admit moves the bound and distance
// measures the gap, so a wrong `minimum` would move a bound inward instead of outward.
constexpr Bound kBounds[] = {
    {"duration_too_short", "eligibility.min_duration_sec", &EligibilityPolicy::min_duration_sec,
     &TrackCandidate::duration_sec, true, 600.0},
    {"duration_too_long", "eligibility.max_duration_sec", &EligibilityPolicy::max_duration_sec,
     &TrackCandidate::duration_sec, false, 600.0},
    {"too_vocal", "eligibility.max_vocalness", &EligibilityPolicy::max_vocalness, &TrackCandidate::vocalness, false, 1.0},
    {"energy_too_low", "eligibility.min_energy", &EligibilityPolicy::min_energy, &TrackCandidate::energy, true, 1.0},
    {"energy_too_high", "eligibility.max_energy", &EligibilityPolicy::max_energy, &TrackCandidate::energy, false, 1.0},
    {"arousal_too_low", "eligibility.min_arousal", &EligibilityPolicy::min_arousal, &TrackCandidate::arousal_index,
     true, 1.0},
    {"arousal_too_high", "eligibility.max_arousal", &EligibilityPolicy::max_arousal, &TrackCandidate::arousal_index,
     false, 1.0},
    {"tension_too_low", "eligibility.min_tension", &EligibilityPolicy::min_tension, &TrackCandidate::tension_index,
     true, 1.0},
    {"tension_too_high", "eligibility.max_tension", &EligibilityPolicy::max_tension, &TrackCandidate::tension_index,
     false, 1.0},
};

// A yes-or-no rule and the value that lets every track through.
struct Flag {
  std::string_view code;
  std::string_view member;
  bool EligibilityPolicy::*flag;
  bool permissive;
};
// A requirement is lifted by false, an allowance is granted by true.
constexpr Flag kFlags[] = {
    {"non_music", "eligibility.require_music", &EligibilityPolicy::require_music, false},
    {"non_canonical", "eligibility.require_canonical", &EligibilityPolicy::require_canonical, false},
    {"low_quality", "eligibility.allow_low_quality", &EligibilityPolicy::allow_low_quality, true},
};

// A list the caller set to rule tracks in or out: a refusal never advises dropping it, since the
// tracks it admits would be the ones the caller ruled out.
struct HeldList {
  std::string_view code;
  std::string_view word;  // "inclusion" or "exclusion"
  std::string_view noun;
  std::vector<std::string> EligibilityPolicy::*list;
};
constexpr HeldList kHeldLists[] = {
    {"artist_not_included", "inclusion", "artist", &EligibilityPolicy::include_artists},
    {"artist_excluded", "exclusion", "artist", &EligibilityPolicy::exclude_artists},
    {"genre_not_included", "inclusion", "genre", &EligibilityPolicy::include_genres},
    {"genre_excluded", "exclusion", "genre", &EligibilityPolicy::exclude_genres},
    {"style_not_included", "inclusion", "style", &EligibilityPolicy::include_styles},
    {"style_excluded", "exclusion", "style", &EligibilityPolicy::exclude_styles},
    {"decade_not_included", "inclusion", "decade", &EligibilityPolicy::include_decades},
    {"decade_excluded", "exclusion", "decade", &EligibilityPolicy::exclude_decades},
};
// The year bounds rule tracks in by their release, as a decade list does: held as well.
constexpr std::string_view kYearCodes[] = {"year_missing", "year_too_early", "year_too_late"};
// One past the last list index, here 8, so the year rule sorts after the lists in a set of rules.
// It must be tested for before kHeldLists is indexed.
constexpr std::size_t kYearRule = std::size(kHeldLists);

constexpr std::string_view kMinAggression = "eligibility.min_aggression";
constexpr std::string_view kMaxAggression = "eligibility.max_aggression";
constexpr std::string_view kTargetAggression = "targets.aggression";

// Every member a refusal may name to loosen, in the policy's order.
constexpr std::string_view kMemberOrder[] = {
    "eligibility.require_music", "eligibility.require_canonical", "eligibility.allow_low_quality",
    "eligibility.min_duration_sec", "eligibility.max_duration_sec", "eligibility.max_vocalness", kMinAggression,
    kMaxAggression, "eligibility.min_energy", "eligibility.max_energy", "eligibility.min_arousal",
    "eligibility.max_arousal", "eligibility.min_tension", "eligibility.max_tension", kTargetAggression,
};

// Returns a pointer into the static table, or null when the code belongs to another kind of rule;
// callers try one table after another.
template <class Entry, std::size_t N>
const Entry* entry_of(const Entry (&table)[N], std::string_view code) {
  const auto found = std::ranges::find(table, code, &Entry::code);
  return found == std::end(table) ? nullptr : found;
}

// Moves a bound outward, never inward, so tracks can be admitted one after another without
// shutting out earlier ones. A maximum of 0.6 widened for 0.712 and then for 0.8291 becomes 0.712,
// then 0.83; the reverse order ends at 0.83 too.
void widen(std::optional<double>& bound, double value, bool minimum) {
  if (!bound.has_value()) return;  // already lifted by another track
  const double edge = rounded_outward(value, minimum);
  *bound = minimum ? std::min(*bound, edge) : std::max(*bound, edge);
}

// The members a rejection code names under `policy`.
std::vector<std::string_view> members_of(std::string_view code, const PlaylistPolicy& policy) {
  // The views returned point at static names, so they can serve as map keys after the vector is
  // gone.
  if (const Bound* b = entry_of(kBounds, code)) return {b->member};
  if (const Flag* f = entry_of(kFlags, code)) return {f->member};
  const EligibilityPolicy& e = policy.eligibility;
  std::vector<std::string_view> members;
  // A track without usable evidence fails because of whichever aggression directives are set, so
  // each of those is named.
  if (code == "aggression_unknown") {
    if (e.min_aggression) members.push_back(kMinAggression);
    if (e.max_aggression) members.push_back(kMaxAggression);
    if (policy.targets.aggression) members.push_back(kTargetAggression);
  } else if (code == "aggression_too_low" || code == "aggression_too_high") {
    members.push_back(code == "aggression_too_low" ? kMinAggression : kMaxAggression);
  }
  return members;
}

// The held rule that `code` reports: an index into kHeldLists, kYearRule, or none.
std::optional<std::size_t> held_rule_of(std::string_view code) {
  // The pointer's offset from the start of the table is the rule's index.
  if (const HeldList* l = entry_of(kHeldLists, code)) return static_cast<std::size_t>(l - std::begin(kHeldLists));
  if (std::ranges::find(kYearCodes, code) != std::end(kYearCodes)) return kYearRule;
  return std::nullopt;
}

// One held code is enough: loosening the track's other rules would still not let it in.
bool breaks_held_rule(std::span<const std::string_view> codes) {
  return std::ranges::any_of(codes, [](std::string_view code) { return held_rule_of(code).has_value(); });
}

// "exclusion of 10 artists", "years 1990 to 1999"; a year code is raised only under a bound.
std::string held_rule_text(std::size_t rule, const EligibilityPolicy& e) {
  if (rule == kYearRule) {
    if (e.min_year && e.max_year) return fmt::format("years {} to {}", *e.min_year, *e.max_year);
    return e.min_year ? fmt::format("years from {}", *e.min_year) : fmt::format("years up to {}", *e.max_year);
  }
  const HeldList& l = kHeldLists[rule];
  const std::size_t n = (e.*(l.list)).size();
  return fmt::format("{} of {} {}{}", l.word, n, l.noun, n == 1 ? "" : "s");
}

// Relaxes `relaxed` just enough that the rule of `code` lets `track` through.
void admit(std::string_view code, const TrackCandidate& track, PlaylistPolicy& relaxed) {
  EligibilityPolicy& e = relaxed.eligibility;
  // The code must come from checking this same track, since its value is read without a test for
  // presence.
  if (const Bound* b = entry_of(kBounds, code)) return widen(e.*(b->bound), *(track.*(b->value)), b->minimum);
  if (const Flag* f = entry_of(kFlags, code)) {
    e.*(f->flag) = f->permissive;
  } else if (code == "aggression_unknown") {
    // All three go together, as any one left set would still need a score from the track. A later
    // widen finds the bound empty and leaves it so.
    e.min_aggression.reset();
    e.max_aggression.reset();
    relaxed.targets.aggression.reset();
  } else if (code == "aggression_too_low" || code == "aggression_too_high") {
    const bool minimum = code == "aggression_too_low";
    widen(minimum ? e.min_aggression : e.max_aggression, *track.aggression.score, minimum);
  }
}

// How far `track` is from passing the rule of `code`: a bound's distance, else 1.
double distance(std::string_view code, const TrackCandidate& track, const PlaylistPolicy& policy) {
  const EligibilityPolicy& e = policy.eligibility;
  // A track of 1200 seconds against a maximum of 900 is 300 / 600 = 0.5 away; an energy of 0.7
  // against a maximum of 0.6 is about 0.1 away.
  if (const Bound* b = entry_of(kBounds, code)) return std::abs(*(track.*(b->value)) - *(e.*(b->bound))) / b->scale;
  if (code == "aggression_too_low") return *e.min_aggression - *track.aggression.score;
  if (code == "aggression_too_high") return *track.aggression.score - *e.max_aggression;
  // Flags and unknown aggression have no measurable gap, so they weigh as much as a full feature
  // range.
  return 1.0;
}

// The member at `path` ("eligibility.max_energy") in the policy's JSON form, as compact text.
std::string member_text(const common::json::Value& policy, std::string_view path) {
  // Splits at the first dot into record and member; a name absent from the JSON reads as "null",
  // the same text as an unset value.
  const std::size_t dot = path.find('.');
  const common::json::Value* record = policy.find(path.substr(0, dot));
  const common::json::Value* member = record ? record->find(path.substr(dot + 1)) : nullptr;
  return member ? member->to_text(common::json::Layout::kCompact) : "null";
}

struct Rejected {
  const TrackCandidate* track;
  std::vector<std::string_view> codes;
  double distance = 0.0;
};

}  // namespace

double rounded_outward(double x, bool minimum) {
  // As a maximum, 0.8291 gives ceil(829.1) = 830 and so 0.83; as a minimum, 0.4567 gives
  // floor(456.7) = 456 and so 0.456.
  const double steps = minimum ? std::floor(x * 1000.0) : std::ceil(x * 1000.0);
  const double rounded = steps / 1000.0;
  // The product or the quotient may itself round to the wrong side of x, and the track would then
  // still fail its own bound; one further step of 0.001 prevents that.
  if (minimum && rounded > x) return (steps - 1.0) / 1000.0;
  if (!minimum && rounded < x) return (steps + 1.0) / 1000.0;
  return rounded;
}

Relaxation relax_eligibility(std::span<const TrackCandidate* const> removed,
                             std::span<const TrackCandidate* const> admissible, const PlaylistPolicy& policy,
                             std::uint64_t wanted) {
  // Starts from a copy of the policy. Codes and distances below are taken against the original, so
  // the ranking does not depend on what has been loosened so far.
  Relaxation relaxation{{}, 0, {}, policy, {}};
  std::map<std::string_view, std::uint64_t> removed_by;
  std::set<std::size_t> held;
  for (const TrackCandidate* track : removed) {
    const std::vector<std::string_view> codes = audit::eligibility_codes(*track, policy);
    if (breaks_held_rule(codes)) {
      // Such a track counts here alone: one that is both on an excluded list and over the energy
      // maximum adds nothing to the energy member's count.
      ++relaxation.held_removed;
      for (std::string_view code : codes) {
        if (const auto rule = held_rule_of(code)) held.insert(*rule);
      }
      continue;
    }
    // A set, so that two codes naming the same member count the track once. A track that breaks
    // two members adds one to each, so the counts may sum to more than the number of tracks.
    std::set<std::string_view> members;
    for (std::string_view code : codes) {
      for (std::string_view member : members_of(code, policy)) members.insert(member);
    }
    for (std::string_view member : members) ++removed_by[member];
  }
  for (const std::size_t rule : held) relaxation.held.push_back(held_rule_text(rule, policy.eligibility));
  std::vector<Rejected> rejected;
  for (const TrackCandidate* track : admissible) {
    Rejected r{track, audit::eligibility_codes(*track, policy)};
    // A track with no codes passes eligibility already, so it must not use up one of the wanted
    // places.
    if (r.codes.empty() || breaks_held_rule(r.codes)) continue;
    for (std::string_view code : r.codes) r.distance += distance(code, *track, policy);
    rejected.push_back(std::move(r));
  }
  // Fewer broken rules win over a smaller distance: one rule missed by 0.5 ranks before two missed
  // by 0.02 in all. Ties keep the caller's order, which keeps the result repeatable.
  std::ranges::stable_sort(rejected, [](const Rejected& a, const Rejected& b) {
    if (a.codes.size() != b.codes.size()) return a.codes.size() < b.codes.size();
    return a.distance < b.distance;
  });

  // first() requires a count within the span, so fewer rejected tracks than wanted means all of
  // them are admitted.
  const std::size_t admitted = std::min<std::uint64_t>(wanted, rejected.size());
  for (const Rejected& r : std::span(rejected).first(admitted)) {
    for (std::string_view code : r.codes) admit(code, *r.track, relaxation.policy);
    relaxation.admitted.push_back(r.track);
  }
  const common::json::Value before = policy.to_json_value();
  const common::json::Value after = relaxation.policy.to_json_value();
  for (std::string_view member : kMemberOrder) {
    // Walking the fixed list gives the policy's order, not the map's alphabetical one. A member
    // added to the tables must be added to kMemberOrder too, or its count is never reported.
    const auto count = removed_by.find(member);
    if (count == removed_by.end()) continue;
    RemovingMember named{std::string(member), member_text(before, member), member_text(after, member), count->second};
    // Equal text means no admitted track needed this member to change, though it did reject some
    // of the removed ones.
    if (named.needed == named.value) named.needed.reset();
    relaxation.members.push_back(std::move(named));
  }
  return relaxation;
}

std::string held_text(const Relaxation& relaxation, std::uint64_t library_tracks) {
  if (relaxation.held.empty()) return {};
  std::string rules;
  for (std::size_t k = 0; k < relaxation.held.size(); ++k) {
    // Joins as "A", "A and B" or "A, B and C".
    if (k > 0) rules += k + 1 == relaxation.held.size() ? " and " : ", ";
    rules += relaxation.held[k];
  }
  // The inner minimum keeps the unsigned subtraction from wrapping: 5 library tracks with 7 held
  // out leave 0. The verb agrees with the number of rules, the noun with the number of tracks
  // left.
  const std::uint64_t left = library_tracks - std::min(library_tracks, relaxation.held_removed);
  return fmt::format("your {} {} {} track{}", rules, relaxation.held.size() == 1 ? "leaves" : "leave", left,
                     left == 1 ? "" : "s");
}

std::string removing_text(const std::vector<RemovingMember>& members) {
  std::string text;
  for (const RemovingMember& m : members) {
    if (!text.empty()) text += ", ";
    // The arrow appears only for a member that has to change; the others still show their value
    // and count.
    text += m.needed ? fmt::format("{} {} → {} (removes {})", m.member, m.value, *m.needed, m.removed)
                     : fmt::format("{} {} (removes {})", m.member, m.value, m.removed);
  }
  return text;
}

}  // namespace cadentia::curation::select
