#pragma once
// The transition totals a beam search reads, kept a row per preceding track within a memory
// budget.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "cadentia/curation/project/track_candidate.hpp"
#include "cadentia/curation/types/playlist_policy.hpp"

namespace cadentia::curation::sequence::detail {

// The transition total from one track of a list to each track of it (a total does not depend on
// the place it is numbered from), worked out a whole row at a time when first asked for. Rows
// are kept while they fit in `budget_bytes`, and never fewer than `least_rows`, so a search that
// asks for at most that many rows per step scores each row at most once per step; when full,
// the row asked for longest ago makes room. A budget of 0 keeps nothing and scores every row
// through transition_score, the plain reading of the rule. Borrows `tracks` and `policy`.
// Not thread-safe.
class TransitionRows {
 public:
  TransitionRows(std::span<const project::TrackCandidate* const> tracks, const types::PlaylistPolicy& policy,
                 std::size_t budget_bytes, std::size_t least_rows);

  // The totals from track `from` to each track, by index; the entry at `from` itself is 0.
  // Valid until the next call.
  std::span<const double> row(std::uint32_t from);

 private:
  void fill(std::uint32_t from, std::span<double> out);
  void fill_plainly(std::uint32_t from, std::span<double> out) const;
  std::uint32_t free_slot();

  std::span<const project::TrackCandidate* const> tracks_;
  const types::PlaylistPolicy& policy_;
  std::size_t n_;
  std::size_t capacity_;                          // rows kept at most; 0 keeps none
  std::vector<std::span<const float>> vectors_;   // each track's embedding, empty when it has none
  std::vector<std::optional<double>> similarity_;  // scratch: one row's embedding similarities
  std::vector<double> rows_;                       // capacity_ rows of n_ totals, or one scratch row
  std::vector<std::uint32_t> slot_of_;             // by track: its row's slot, or kNoSlot
  std::vector<std::uint32_t> owner_;               // by slot: the track whose row it holds
  std::vector<std::uint64_t> asked_;               // by slot: when its row was last asked for
  std::uint64_t clock_ = 0;
};

}  // namespace cadentia::curation::sequence::detail
