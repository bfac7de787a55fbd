#pragma once
// The playing order of a selection, found by beam search over transition scores and the energy
// arc.
#include <cstddef>
#include <span>

#include "cadentia/curation/sequence/sequence_metrics.hpp"

namespace cadentia::curation::sequence {

// The beam widths of the curation run: the first search, and the retry after ordering issues.
inline constexpr std::size_t kBeamWidth = 64;
inline constexpr std::size_t kRetryBeamWidth = 256;

// The memory a search may keep transition totals in; it holds every pair of 4,096 tracks.
inline constexpr std::size_t kTransitionBudget = std::size_t{128} << 20;

// `tracks` in the order that ranks first after a beam search keeping `width` partial orders per
// place: fewest artist-gap breaks, then the highest worst transition, the highest sum of step
// scores (transition, and fit to the arc unless the arc is none), the smallest hash sequence.
// A width of 0 gives the input order.
Order sequence_tracks(std::span<const project::TrackCandidate* const> tracks, const types::PlaylistPolicy& policy,
                      std::size_t width);

// While alive, searches on the calling thread keep their transition totals within
// `budget_bytes` (at least a row per beam state); 0 keeps none and scores each pair when the
// search meets it. A test seam: the order found is the same whatever the budget.
class ScopedTransitionBudget {
 public:
  explicit ScopedTransitionBudget(std::size_t budget_bytes);
  ~ScopedTransitionBudget();
  ScopedTransitionBudget(const ScopedTransitionBudget&) = delete;
  ScopedTransitionBudget& operator=(const ScopedTransitionBudget&) = delete;

 private:
  std::size_t outer_;
};

}  // namespace cadentia::curation::sequence
