/*
 * Rebuilds a selection around its pinned tracks from the longest ones the caps admit, when the
 * present total misses the brief's duration. The work happens in a second book that starts with
 * the pins, so their artists, albums and songs already count when the pool is checked. The
 * caller's book is overwritten only at the end, once the refill is full and long enough.
 */
#include "cadentia/curation/select/duration_first.hpp"

#include <algorithm>
#include <compare>
#include <limits>
#include <utility>
#include <vector>

namespace cadentia::curation::select {
namespace {

using project::TrackCandidate;

constexpr double kEps = std::numeric_limits<double>::epsilon();

double total_duration(const SelectionBook& book) {
  double total = -0.0;
  for (const TrackCandidate* c : book.tracks) total += c->duration_sec.value_or(0.0);
  return total;
}

bool longer_first(const TrackCandidate* a, const TrackCandidate* b) {
  // A total order even for NaN, which plain < would not give the sort.
  const auto order = std::strong_order(a->duration_sec.value_or(0.0), b->duration_sec.value_or(0.0));
  if (order != 0) return order > 0;
  return a->content_hash < b->content_hash;
}

}  // namespace

bool duration_first_selection(SelectionBook& selection, std::size_t pinned,
                              std::span<const TrackCandidate* const> pool, const DiversityCaps& caps,
                              const types::PlaylistBrief& brief) {
  if (!brief.target_duration_sec.has_value()) return false;
  const double wanted = static_cast<double>(*brief.target_duration_sec);
  if (!(wanted > total_duration(selection) + kEps)) return false;
  SelectionBook refill;
  // Pins enter without a cap check, so they stay even where they exceed one.
  for (std::size_t i = 0; i < pinned && i < selection.tracks.size(); ++i) refill.add(*selection.tracks[i]);
  std::vector<const TrackCandidate*> longest(pool.begin(), pool.end());
  std::ranges::stable_sort(longest, longer_first);
  for (const TrackCandidate* c : longest) {
    if (refill.tracks.size() >= brief.target_tracks) break;
    if (refill.contains(c->content_hash) || !within_caps(*c, caps, refill)) continue;
    refill.add(*c);
  }
  if (refill.tracks.size() != brief.target_tracks || !(total_duration(refill) + kEps >= wanted)) return false;
  selection = std::move(refill);
  return true;
}

}  // namespace cadentia::curation::select
