/*
 * Runs the plain playlist audit, then appends the issues that depend on the brief: count,
 * duration, preset, seeds and seed-relative settings. The seed check comes before the last two
 * steps because it returns the reference seeds, which decide whether the seed settings can apply
 * and what the other tracks are compared with. The pass flag is computed again at the end, since
 * the plain audit set it before these issues existed.
 */
#include "cadentia/curation/audit/audit_playlist_for_brief.hpp"

#include <cmath>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cadentia/curation/audit/audit_playlist.hpp"
#include "cadentia/curation/audit/seed_checks.hpp"

namespace cadentia::curation::audit {
namespace {

using project::TrackCandidate;
using types::PlaylistAudit;
using types::PlaylistBrief;
using types::PlaylistPolicy;
using types::SeedRole;

void brief_issue(PlaylistAudit& audit, std::string code, std::string message,
                 std::vector<std::uint64_t> positions = {}) {
  audit.issues.push_back({types::AuditSeverity::kError, std::move(code), std::move(message), std::move(positions)});
}

bool in_closed_unit_range(double value) { return value >= 0.0 && value <= 1.0; }  // false for NaN

// Seconds rounded to a whole number; a total that rounds to zero, such as the -0 of an empty
// playlist's sum, reads "0".
std::string whole_seconds(double seconds) {
  std::string text = fmt::format("{:.0f}", seconds);
  return text == "-0" ? "0" : text;
}

// Reads the total duration, so it needs an audit that has already been measured.
void request_issues(PlaylistAudit& audit, std::span<const std::string> track_ids, const PlaylistBrief& brief,
                    const PlaylistPolicy& policy) {
  for (const std::string& intent : brief.unsupported_intents) {
    brief_issue(audit, "unsupported_intent", fmt::format("typed curation contract cannot enforce: {}", intent));
  }
  // A target of zero is reported by itself; comparing the count with it would only add a second
  // issue for the same cause.
  if (brief.target_tracks == 0) {
    brief_issue(audit, "invalid_target", "target_tracks must be greater than zero");
  } else if (track_ids.size() != brief.target_tracks) {
    // The count is that of the ids as given, with repeats and ids not in the graph: three ids with
    // one missing still meet a target of 3.
    brief_issue(audit, "target_track_count",
                fmt::format("playlist has {} IDs but the brief requires {}", track_ids.size(), brief.target_tracks));
  }
  // An absent duration becomes 0, which an empty playlist meets too. Tracks of unknown length add
  // nothing to the total, so they can cause a shortfall, and the comparison uses the unrounded
  // sum.
  const std::uint64_t target_duration = brief.target_duration_sec.value_or(0);
  if (static_cast<double>(target_duration) > audit.total_duration_sec + kAuditEpsilon) {
    brief_issue(audit, "duration_shortfall", fmt::format("playlist duration {}s is below requested {}s",
                                                         whole_seconds(audit.total_duration_sec), target_duration));
  }
  if (brief.preset != policy.preset) {
    brief_issue(audit, "preset_mismatch",
                fmt::format("brief preset {} does not match resolved policy preset {}",
                            types::display_name(brief.preset), types::display_name(policy.preset)));
  }
}

bool is_reference(SeedRole role) { return role == SeedRole::kReference || role == SeedRole::kPinnedAndReference; }

// Checks each seed once, in brief order, and returns the reference seeds found.
std::vector<const TrackCandidate*> seed_issues(PlaylistAudit& audit, const project::CandidateMap& candidates,
                                               std::span<const std::string> track_ids, const PlaylistBrief& brief,
                                               const PlaylistPolicy& policy) {
  const std::set<std::string_view> listed(track_ids.begin(), track_ids.end());
  std::set<std::string_view> seen;
  std::vector<const TrackCandidate*> references;
  for (const std::string& id : brief.seed_ids) {
    // A repeated seed is reported each time it recurs and goes no further, so the returned
    // references hold each seed once.
    if (!seen.insert(id).second) {
      brief_issue(audit, "duplicate_seed", fmt::format("seed {} occurs more than once", id));
      continue;
    }
    const TrackCandidate* found = candidates.find(id);
    if (found == nullptr) {
      brief_issue(audit, "missing_seed", fmt::format("seed {} is not in the graph", id));
      continue;
    }
    const bool in_playlist = listed.contains(id);
    // Every role but the pure reference requires the seed in the playlist, including the combined
    // role, which also makes it a reference. A pure reference must stay out, as the next check
    // tests.
    if (brief.seed_role != SeedRole::kReference && !in_playlist) {
      brief_issue(audit, "pinned_seed_missing", fmt::format("pinned seed {} is absent from the playlist", id));
    }
    if (brief.seed_role == SeedRole::kReference && in_playlist) {
      brief_issue(audit, "reference_seed_exported", fmt::format("reference-only seed {} was exported", id));
    }
    if (!is_reference(brief.seed_role)) continue;
    const TrackCandidate& seed = *found;
    const bool usable = seed.aggression.status == types::AggressionStatus::kAvailable && seed.aggression.score;
    // The reference's own aggression matters only when the policy sets a direction relative to it.
    if (policy.targets.relative_aggression != types::RelativeDirection::kAny && !usable) {
      brief_issue(audit, "aggression_unknown",
                  fmt::format("reference seed {}: {}", id, aggression_unknown_message(seed)));
    }
    // A seed just reported for its aggression is still kept, so it counts as a reference in the
    // setting and track checks.
    references.push_back(&seed);
  }
  return references;
}

// Checks the policy's seed settings themselves, without looking at any track.
void setting_issues(PlaylistAudit& audit, const types::FeatureTargets& targets, bool has_references) {
  if (!in_closed_unit_range(targets.min_seed_similarity.value_or(0.0))) {
    brief_issue(audit, "invalid_seed_similarity", "min_seed_similarity must be between 0 and 1");
  }
  // Only the word and the margin are used here, so an empty track and empty baselines are enough
  // to list the features.
  for (const SeedFeature& f : seed_features(TrackCandidate{}, SeedBaselines{}, targets)) {
    if (!in_closed_unit_range(f.margin)) {
      brief_issue(audit, "invalid_relative_margin", fmt::format("relative {} margin must be between 0 and 1", f.word));
    }
  }
  // The flag tells whether a reference seed was found, not which role was asked for: if every
  // reference seed is missing from the graph, this issue is raised as well.
  if (has_seed_targets(targets) && !has_references) {
    brief_issue(audit, "seed_target_without_reference",
                "seed-relative targets require seed_role reference or pinned_and_reference");
  }
}

// Compares the listed tracks with the references. The baselines are computed once, before the
// loop, because they do not depend on the track.
void track_seed_issues(PlaylistAudit& audit, const project::CandidateMap& candidates,
                       std::span<const std::string> track_ids, const PlaylistBrief& brief,
                       const PlaylistPolicy& policy, SeedList references) {
  const SeedBaselines baselines = SeedBaselines::from_tracks(references);
  const std::set<std::string_view> seeds(brief.seed_ids.begin(), brief.seed_ids.end());
  for (std::size_t i = 0; i < track_ids.size(); ++i) {
    // Seeds are left out, whatever their role, so a reference in the playlist is not measured
    // against itself.
    if (seeds.contains(track_ids[i])) continue;
    const TrackCandidate* found = candidates.find(track_ids[i]);
    // The plain audit has already reported this id as missing_track.
    if (found == nullptr) continue;
    for (Finding& f : seed_constraint_issues(*found, references, baselines, policy)) {
      // The place counts in the ids as given, so skipped seeds and missing ids do not shift it.
      brief_issue(audit, std::move(f.code), std::move(f.message), {i + 1});
    }
  }
}

}  // namespace

PlaylistAudit audit_playlist_for_brief(const project::CandidateMap& candidates, std::span<const std::string> track_ids,
                                       const PlaylistBrief& brief, const PlaylistPolicy& policy) {
  PlaylistAudit audit = audit_playlist(candidates, track_ids, policy);
  request_issues(audit, track_ids, brief, policy);
  const auto references = seed_issues(audit, candidates, track_ids, brief, policy);
  setting_issues(audit, policy.targets, !references.empty());
  // With no reference there is nothing to compare the tracks with.
  if (!references.empty()) track_seed_issues(audit, candidates, track_ids, brief, policy, references);
  // Replaces the earlier flag: a playlist that passed the plain audit fails here if the brief
  // added an error.
  audit.passed = no_errors(audit.issues);
  return audit;
}

std::expected<PlaylistAudit, error::CadentiaError> audit_playlist_for_brief(
    const ombrel::graph::dir_graph::DirGraph& graph, std::span<const std::string> track_ids,
    const PlaylistBrief& brief, const PlaylistPolicy& policy) {
  auto candidates = project::candidate_map(graph);
  if (!candidates.has_value()) return std::unexpected(std::move(candidates.error()));
  return audit_playlist_for_brief(*candidates, track_ids, brief, policy);
}

}  // namespace cadentia::curation::audit
