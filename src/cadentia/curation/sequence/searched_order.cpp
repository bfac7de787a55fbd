/*
 * Runs the sequence search, then lets three plain orders challenge its result: rising energy,
 * falling energy and the order given. Each is measured by sequence_metrics under the same policy,
 * so the outcome never ranks below the given order in compare_metrics.
 */
#include "cadentia/curation/sequence/searched_order.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "cadentia/curation/sequence/sequence_tracks.hpp"

namespace cadentia::curation::sequence {
namespace {

using project::TrackCandidate;

// Tracks by energy, rising or falling; those without energy after the rest, ties by hash.
Order by_energy(std::span<const TrackCandidate* const> tracks, bool rising) {
  Order order(tracks.begin(), tracks.end());
  std::ranges::sort(order, [rising](const TrackCandidate* a, const TrackCandidate* b) {
    // Energies 0.8, none, 0.3 sort to 0.3, 0.8, none when rising and to 0.8, 0.3, none when
    // falling.
    if (a->energy.has_value() != b->energy.has_value()) return a->energy.has_value();
    if (a->energy && *a->energy != *b->energy) return rising ? *a->energy < *b->energy : *a->energy > *b->energy;
    return a->content_hash < b->content_hash;
  });
  return order;
}

}  // namespace

Order searched_order(std::span<const TrackCandidate* const> tracks, const types::PlaylistPolicy& policy,
                     std::size_t width) {
  Order best = sequence_tracks(tracks, policy, width);
  SequenceMetrics best_metrics = sequence_metrics(best, policy);
  const std::array<Order, 3> plain = {by_energy(tracks, true), by_energy(tracks, false),
                                      Order(tracks.begin(), tracks.end())};
  for (const Order& order : plain) {
    const SequenceMetrics metrics = sequence_metrics(order, policy);
    // A tie keeps the order already held, so the search's result stands unless strictly beaten.
    // The metrics are replaced with the order because the next comparison reads both.
    if (compare_metrics(metrics, order, best_metrics, best) == std::strong_ordering::greater) {
      best = order;
      best_metrics = metrics;
    }
  }
  return best;
}

}  // namespace cadentia::curation::sequence
