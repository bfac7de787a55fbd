#pragma once
// Where a track stands against a brief's reference seeds.
#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "cadentia/curation/audit/eligibility.hpp"
#include "cadentia/curation/project/track_candidate.hpp"
#include "cadentia/curation/types/playlist_policy.hpp"

namespace cadentia::curation::audit {

// Reference seeds, borrowed; a seed may appear more than once.
using SeedList = std::span<const project::TrackCandidate* const>;

// The reference seeds' mean features.
struct SeedBaselines {
  std::optional<double> energy{};     // over the seeds that have the value; none when none has it
  std::optional<double> arousal{};
  std::optional<double> tension{};
  std::optional<double> vocalness{};
  std::optional<double> aggression{};  // only when every seed has available evidence with a score
  bool operator==(const SeedBaselines&) const = default;

  // The baselines of `seeds`; every one absent without seeds.
  static SeedBaselines from_tracks(SeedList seeds);
};

// One seed-relative feature of a track: its word in messages and row names, the track's
// value, the seeds' baseline and the policy's direction and margin for it.
struct SeedFeature {
  std::string_view word;
  std::optional<double> value;
  std::optional<double> baseline;
  types::RelativeDirection direction;
  double margin;
};

// The track's aggression score when its evidence is available; none otherwise.
std::optional<double> usable_aggression(const project::TrackCandidate& candidate);

// The five features in the order energy, arousal, tension, vocalness, aggression; the
// aggression value counts only when the track's evidence is available.
std::array<SeedFeature, 5> seed_features(const project::TrackCandidate& candidate, const SeedBaselines& baselines,
                                         const types::FeatureTargets& targets);

// Whether the policy asks anything of the seeds: a seed-similarity preference or minimum, or a
// relative direction other than any.
bool has_seed_targets(const types::FeatureTargets& targets);

// The highest embedding similarity of the candidate to a seed; none without seeds, without a
// 48-value embedding on the candidate, or when no seed has one.
std::optional<double> max_seed_similarity(const project::TrackCandidate& candidate, SeedList seeds);

// The candidate's findings against the seed-similarity and seed-relative targets.
std::vector<Finding> seed_constraint_issues(const project::TrackCandidate& candidate, SeedList seeds,
                                            const SeedBaselines& baselines, const types::PlaylistPolicy& policy);

// One seed-relative comparison: appends nothing under any, "seed_relative_missing" when the
// value or the baseline is absent, else a not-lower, not-similar or not-higher finding when
// the value misses its direction by the margin (with the audit's tolerance in its favour).
void check_relative(std::vector<Finding>& findings, std::string_view feature, std::optional<double> value,
                    std::optional<double> baseline, types::RelativeDirection direction, double margin);

}  // namespace cadentia::curation::audit
