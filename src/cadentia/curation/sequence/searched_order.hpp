#pragma once
// The playing order the curation run takes: the beam search's, held against the plain orders.
#include <cstddef>
#include <span>

#include "cadentia/curation/sequence/sequence_metrics.hpp"

namespace cadentia::curation::sequence {

// The order of sequence_tracks at `width`, unless one of the plain orders rates better by
// compare_metrics under `policy`: energy rising, energy falling (tracks without energy last in
// both, ties by content hash) and `tracks` as given. The beam ranks partial orders by their step
// scores, which can leave it below an order that misses fewer of the audit's thresholds, such as
// a plain rise under a rising arc; so the run never plays worse than the obvious orders.
Order searched_order(std::span<const project::TrackCandidate* const> tracks, const types::PlaylistPolicy& policy,
                     std::size_t width);

}  // namespace cadentia::curation::sequence
