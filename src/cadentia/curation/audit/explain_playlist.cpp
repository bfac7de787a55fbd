/*
 * Breaks a playlist's result down into score rows per track, transitions between tracks and
 * readable summary lines. The overloads that take a graph build the candidate map and pass it to
 * the overloads that take a map. The brief variant runs the plain explanation first, then appends
 * seed rows to the entries it produced and replaces the summary, so that path runs the plain audit
 * as well as the brief audit.
 */
#include "cadentia/curation/audit/explain_playlist.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "cadentia/curation/audit/audit_playlist.hpp"
#include "cadentia/curation/audit/audit_playlist_for_brief.hpp"
#include "cadentia/curation/audit/energy_arc.hpp"
#include "cadentia/curation/audit/seed_checks.hpp"

namespace cadentia::curation::audit {
namespace {

using project::TrackCandidate;
using types::PlaylistExplanation;
using types::PlaylistPolicy;
using types::ScoreContribution;

// An absolute bound, a target or a relative direction is each enough. The evidence is therefore
// attached even where no aggression_fit row can be made, for example when its status is not
// available.
bool uses_aggression(const PlaylistPolicy& policy) {
  return policy.eligibility.min_aggression.has_value() || policy.eligibility.max_aggression.has_value() ||
         policy.targets.aggression.has_value() || policy.targets.relative_aggression != types::RelativeDirection::kAny;
}

// Adds nothing when either side is absent, so a missing row means "not measured or not asked",
// while a row of 0 means the worst fit.
void add_fit(std::vector<ScoreContribution>& out, std::string_view component, std::optional<double> value,
             std::optional<double> target) {
  if (value.has_value() && target.has_value()) out.push_back({std::string(component), fit(*value, *target)});
}

std::vector<ScoreContribution> contributions(const TrackCandidate& c, const PlaylistPolicy& policy, std::size_t index,
                                             std::size_t count) {
  const auto& t = policy.targets;
  std::vector<ScoreContribution> out;
  add_fit(out, "energy_fit", c.energy, t.energy);
  add_fit(out, "arousal_fit", c.arousal_index, t.arousal);
  add_fit(out, "tension_fit", c.tension_index, t.tension);
  add_fit(out, "vocalness_fit", c.vocalness, t.vocalness);
  // The status is tested apart from the score, so a score held under another status yields no row.
  if (c.aggression.status == types::AggressionStatus::kAvailable) {
    add_fit(out, "aggression_fit", c.aggression.score, t.aggression);
  }
  if (c.recording_quality.has_value()) out.push_back({"recording_quality", *c.recording_quality});
  // Only kNone is left out. Under kFlat the target is the base itself, so arc_fit repeats
  // energy_fit when the policy has an energy target and measures closeness to 0.5 when it has
  // none.
  if (policy.transition.arc != types::PlaylistArc::kNone && c.energy.has_value()) {
    const double target = arc_target(policy.transition.arc, t.energy.value_or(0.5), index, count);
    out.push_back({"arc_fit", fit(*c.energy, target)});
  }
  return out;
}

types::TrackExplanation explain_track(const TrackCandidate& c, const PlaylistPolicy& policy, std::size_t index,
                                      std::size_t count) {
  types::TrackExplanation entry;
  // Positions shown to the reader start at 1, while the arc is computed from the 0-based index.
  entry.position = index + 1;
  entry.content_hash = c.content_hash;
  entry.artist = c.artist_name;
  entry.album = c.album_name;
  entry.title = c.title;
  entry.contributions = contributions(c, policy, index, count);
  if (uses_aggression(policy)) entry.aggression = c.aggression;
  return entry;
}

// The brief's reference seeds that name candidates, in brief order, a repeated one each time.
std::vector<const TrackCandidate*> reference_seeds(const project::CandidateMap& candidates,
                                                   const types::PlaylistBrief& brief) {
  std::vector<const TrackCandidate*> seeds;
  // Pinned seeds are not used for comparison; the empty list makes explain_playlist_for_brief skip
  // the seed rows.
  if (brief.seed_role == types::SeedRole::kPinned) return seeds;
  for (const std::string& id : brief.seed_ids) {
    // Ids without a candidate are dropped, so a brief whose seeds are all unknown ends like one
    // without seeds.
    if (const TrackCandidate* found = candidates.find(id)) seeds.push_back(found);
  }
  return seeds;
}

void add_seed_rows(std::vector<ScoreContribution>& out, const TrackCandidate& c, SeedList seeds,
                   const SeedBaselines& baselines, const types::FeatureTargets& targets) {
  if (const auto similarity = max_seed_similarity(c, seeds)) out.push_back({"seed_similarity", *similarity});
  for (const SeedFeature& f : seed_features(c, baselines, targets)) {
    // Without a baseline there is nothing to compare, so the feature gets no rows at all. A value
    // missing on the track costs only the delta row. The delta is signed: value 0.62 against
    // baseline 0.70 gives -0.08.
    if (f.direction == types::RelativeDirection::kAny || !f.baseline.has_value()) continue;
    out.push_back({fmt::format("seed_{}_baseline", f.word), *f.baseline});
    out.push_back({fmt::format("seed_{}_margin", f.word), f.margin});
    if (f.value.has_value()) out.push_back({fmt::format("seed_{}_delta", f.word), *f.value - *f.baseline});
  }
}

}  // namespace

std::vector<std::string> summary_lines(const types::PlaylistAudit& audit) {
  std::vector<std::string> lines;
  lines.push_back(fmt::format("{} tracks, {} artists, audit {}", audit.track_count, audit.unique_artists,
                              audit.passed ? "passed" : "failed"));
  for (const auto& issue : audit.issues) lines.push_back(fmt::format("{}: {}", issue.code, issue.message));
  return lines;
}

PlaylistExplanation explain_playlist(const project::CandidateMap& candidates, std::span<const std::string> track_ids,
                                     const PlaylistPolicy& policy) {
  types::PlaylistAudit audit = audit_playlist(candidates, track_ids, policy);
  PlaylistExplanation explanation;
  for (std::size_t i = 0; i < track_ids.size(); ++i) {
    const TrackCandidate* found = candidates.find(track_ids[i]);
    // An unknown id gets no entry but still takes up its place. If the third of five ids is
    // unknown, the next track keeps position 4 and its arc target is taken at index 3 of 5.
    if (found == nullptr) continue;
    explanation.tracks.push_back(explain_track(*found, policy, i, track_ids.size()));
  }
  explanation.summary = summary_lines(audit);
  explanation.transitions = std::move(audit.transitions);
  return explanation;
}

PlaylistExplanation explain_playlist_for_brief(const project::CandidateMap& candidates,
                                               std::span<const std::string> track_ids,
                                               const types::PlaylistBrief& brief, const PlaylistPolicy& policy) {
  const auto seeds = reference_seeds(candidates, brief);
  PlaylistExplanation explanation = explain_playlist(candidates, track_ids, policy);
  if (!seeds.empty() && has_seed_targets(policy.targets)) {
    // The baselines depend on the seeds alone, so one set serves all entries.
    const SeedBaselines baselines = SeedBaselines::from_tracks(seeds);
    for (auto& entry : explanation.tracks) {
      // Entries can be fewer than `track_ids`, because unknown ids were skipped, so the loop goes
      // back to the candidate by the entry's own hash and not by index.
      add_seed_rows(entry.contributions, candidates.at(entry.content_hash), seeds, baselines, policy.targets);
    }
  }
  // Overwrites the summary of the plain audit; the transitions stay those that explain_playlist
  // took from it.
  explanation.summary = summary_lines(audit_playlist_for_brief(candidates, track_ids, brief, policy));
  return explanation;
}

std::expected<PlaylistExplanation, error::CadentiaError> explain_playlist(
    const ombrel::graph::dir_graph::DirGraph& graph, std::span<const std::string> track_ids,
    const PlaylistPolicy& policy) {
  auto candidates = project::candidate_map(graph);
  if (!candidates.has_value()) return std::unexpected(std::move(candidates.error()));
  // Passing the dereferenced map selects the overload that takes a CandidateMap, so this does not
  // call itself.
  return explain_playlist(*candidates, track_ids, policy);
}

std::expected<PlaylistExplanation, error::CadentiaError> explain_playlist_for_brief(
    const ombrel::graph::dir_graph::DirGraph& graph, std::span<const std::string> track_ids,
    const types::PlaylistBrief& brief, const PlaylistPolicy& policy) {
  auto candidates = project::candidate_map(graph);
  if (!candidates.has_value()) return std::unexpected(std::move(candidates.error()));
  return explain_playlist_for_brief(*candidates, track_ids, brief, policy);
}

}  // namespace cadentia::curation::audit
