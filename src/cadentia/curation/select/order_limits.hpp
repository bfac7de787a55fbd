#pragma once
// The audit thresholds on the order that a playlist missed, with the values its order keeps, and
// a policy with the values a refusal names.
#include <span>
#include <vector>

#include "cadentia/curation/project/track_candidate.hpp"
#include "cadentia/curation/select/binding_limits.hpp"
#include "cadentia/curation/types/playlist_audit.hpp"
#include "cadentia/curation/types/playlist_policy.hpp"

namespace cadentia::curation::select {

// The members behind the ordering findings of `audit`, the audit of `order` under `policy`:
// diversity.min_artist_gap with the smallest gap `order` keeps, audit.min_mean_transition_score
// and audit.min_worst_transition_score with its scores rounded down to three decimals, and
// audit.max_mean_arc_error with its arc error rounded up; under those values the audit passes
// the order on these checks.
std::vector<BindingLimit> missed_order_limits(const types::PlaylistAudit& audit,
                                              std::span<const project::TrackCandidate* const> order,
                                              const types::PlaylistPolicy& policy);

// `policy` with each diversity and audit member of `limits` set to its needed value; other
// members (target_tracks is the brief's) are left alone.
types::PlaylistPolicy with_needed_values(const types::PlaylistPolicy& policy, std::span<const BindingLimit> limits);

// Adds `more` to `limits`, each member once: a member already named keeps its value and takes
// the needed value of `more`.
void merge_limits(std::vector<BindingLimit>& limits, std::span<const BindingLimit> more);

}  // namespace cadentia::curation::select
