/*
 * Serves rows of transition totals from a bounded set of slots, filling a row on a miss and
 * reusing it until its slot is taken. On a miss, row gets a slot from free_slot, which opens a new
 * one or evicts the one with the lowest clock stamp, and then fill scores the whole row. slot_of_
 * and owner_ mirror each other, so both must change when a slot passes to another track. With no
 * slots, each request overwrites a single scratch row.
 */
#include "cadentia/curation/sequence/detail/transition_rows.hpp"

#include <algorithm>
#include <limits>

#include "cadentia/curation/audit/transition_score.hpp"

namespace cadentia::curation::sequence::detail {
namespace {

constexpr std::uint32_t kNoSlot = std::numeric_limits<std::uint32_t>::max();

// With 8-byte doubles and n = 500 a row takes 4000 bytes, so a budget of 1000000 holds 250 rows;
// least_rows = 300 raises that to 300, and n is the ceiling.
std::size_t rows_within(std::size_t budget_bytes, std::size_t n, std::size_t least_rows) {
  if (budget_bytes == 0 || n == 0) return 0;
  return std::min(n, std::max(budget_bytes / (n * sizeof(double)), least_rows));
}

}  // namespace

TransitionRows::TransitionRows(std::span<const project::TrackCandidate* const> tracks,
                               const types::PlaylistPolicy& policy, std::size_t budget_bytes, std::size_t least_rows)
    : tracks_(tracks),
      policy_(policy),
      n_(tracks.size()),
      capacity_(rows_within(budget_bytes, n_, std::max<std::size_t>(least_rows, 1))),
      similarity_(n_),
      slot_of_(n_, kNoSlot) {
  vectors_.reserve(n_);
  for (const project::TrackCandidate* t : tracks) {
    vectors_.push_back(t->embedding.has_value() ? t->embedding->values() : std::span<const float>());
  }
  // Reserved, not filled: only the rows a search asks for are ever touched.
  rows_.reserve(std::max<std::size_t>(capacity_, 1) * n_);
  if (capacity_ == 0) rows_.resize(n_);
}

std::span<const double> TransitionRows::row(std::uint32_t from) {
  if (capacity_ == 0) {
    fill_plainly(from, rows_);
    return rows_;
  }
  std::uint32_t slot = slot_of_[from];
  if (slot == kNoSlot) {
    slot = free_slot();
    slot_of_[from] = slot;
    owner_[slot] = from;
    fill(from, std::span(rows_).subspan(slot * n_, n_));
  }
  asked_[slot] = ++clock_;
  return std::span<const double>(rows_).subspan(slot * n_, n_);
}

std::uint32_t TransitionRows::free_slot() {
  if (owner_.size() < capacity_) {
    owner_.push_back(kNoSlot);
    asked_.push_back(0);
    // Stays within the storage reserved by the constructor, so the rows already held do not move.
    rows_.resize(owner_.size() * n_);
    return static_cast<std::uint32_t>(owner_.size() - 1);
  }
  const auto oldest = static_cast<std::uint32_t>(std::ranges::min_element(asked_) - asked_.begin());
  // Without this, a later request for the evicted track would be answered with another track's
  // totals.
  slot_of_[owner_[oldest]] = kNoSlot;
  return oldest;
}

void TransitionRows::fill(std::uint32_t from, std::span<double> out) {
  audit::embedding_similarities(vectors_[from], vectors_, similarity_);
  const project::TrackCandidate& source = *tracks_[from];
  for (std::size_t to = 0; to < n_; ++to) {
    out[to] = to == from ? 0.0 : audit::transition_total(source, *tracks_[to], similarity_[to], policy_);
  }
}

void TransitionRows::fill_plainly(std::uint32_t from, std::span<double> out) const {
  for (std::size_t to = 0; to < n_; ++to) {
    out[to] = to == from ? 0.0 : audit::transition_score(*tracks_[from], *tracks_[to], 0, policy_).total;
  }
}

}  // namespace cadentia::curation::sequence::detail
