#pragma once
// How well a track would add to a playlist chosen so far, and the greedy fill that keeps adding
// the best admissible track.
#include <span>

#include "cadentia/curation/audit/seed_checks.hpp"
#include "cadentia/curation/project/track_candidate.hpp"
#include "cadentia/curation/select/diversity_caps.hpp"
#include "cadentia/curation/types/playlist_brief.hpp"
#include "cadentia/curation/types/playlist_policy.hpp"

namespace cadentia::curation::select {

// Everything a score reads besides the candidate and the selection; all borrowed.
struct ScoreInputs {
  audit::SeedList references;  // the reference seeds, in brief order
  const audit::SeedBaselines& baselines;  // of `references`
  const types::PlaylistBrief& brief;
  const types::PlaylistPolicy& policy;
};

// The weighted sum of the candidate's fit to the targets, its quality, its familiarity, its
// novelty and distinctness against `selection`, how it helps the duration asked for and, with
// reference seeds and seed targets, its place against the seeds. Normally in [0, 1].
double selection_score(const project::TrackCandidate& candidate,
                       std::span<const project::TrackCandidate* const> selection, const ScoreInputs& inputs);

// Adds to `book`, while it holds fewer than the brief's `target_tracks`, the pool member not yet
// selected and within the caps that scores highest (the smallest hash among equal scores), and
// stops early when none is admissible. Each pick scores as selection_score would.
void greedy_fill(std::span<const project::TrackCandidate* const> pool, const DiversityCaps& caps,
                 const ScoreInputs& inputs, SelectionBook& book);

}  // namespace cadentia::curation::select
