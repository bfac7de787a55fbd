#pragma once
// How a finished order rates against the policy's audit thresholds, how two rated orders rank,
// and the swap repair that exchanges tracks while that improves the rating.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "cadentia/curation/project/track_candidate.hpp"
#include "cadentia/curation/types/playlist_policy.hpp"

namespace cadentia::curation::sequence {

// Tracks in playing order, borrowed.
using Order = std::vector<const project::TrackCandidate*>;

struct SequenceMetrics {
  std::uint64_t violations = 0;  // artist-gap breaks plus one per audit threshold missed
  double penalty = 0.0;          // artist-gap breaks plus the amounts the thresholds are missed by
  double mean_transition_score = 1.0;   // 1 for fewer than two tracks
  double worst_transition_score = 1.0;  // 1 for fewer than two tracks
  double mean_arc_error = 0.0;          // 0 under the arc none
  bool operator==(const SequenceMetrics&) const = default;
};

// The energy base of the arc: the policy's energy target, else 0.5.
double base_energy(const types::PlaylistPolicy& policy);

// Whether the track at `position` of `order` has a non-empty artist key shared by one of the
// gap - 1 tracks before it. Never true for a gap of at most 1.
bool breaks_artist_gap(std::span<const project::TrackCandidate* const> order, std::size_t position,
                       std::uint64_t gap);

// The rating of `order`, with the thresholds compared strictly.
SequenceMetrics sequence_metrics(std::span<const project::TrackCandidate* const> order,
                                 const types::PlaylistPolicy& policy);

// Greater when `a` of `order_a` rates better than `b` of `order_b`: fewer violations, then a
// lower penalty, a higher worst and mean transition, a lower arc error, and last the smaller
// sequence of content hashes. Equal only for equal metrics and equal hash sequences.
std::strong_ordering compare_metrics(const SequenceMetrics& a, std::span<const project::TrackCandidate* const> order_a,
                                     const SequenceMetrics& b, std::span<const project::TrackCandidate* const> order_b);

struct SwapRepair {
  Order order;
  std::uint64_t improving_passes = 0;  // 0 to kMaxSwapPasses
};

inline constexpr std::uint64_t kMaxSwapPasses = 8;

// While the order has violations, and for at most kMaxSwapPasses passes: tries the exchange of
// every pair of places of the current order and moves to the best-rated one when it rates
// better than the current order.
SwapRepair swap_repair(std::span<const project::TrackCandidate* const> order, const types::PlaylistPolicy& policy);

}  // namespace cadentia::curation::sequence
