/*
 * Tracks which slots an index still has to process, as a boundary plus a set of changed slots
 * below it. Writers report through the note_ methods, backlog measures the outstanding work, and
 * take_delta hands it over and moves the boundary forward. The set is touched under the mutex,
 * while its size is mirrored in an atomic that every change to the set updates, so that backlog
 * need not lock.
 */
#include "ombrel/graph/index_freshness.hpp"

#include <algorithm>

namespace ombrel::graph {

IndexFreshness::IndexFreshness(std::uint64_t change_threshold, std::uint32_t covered)
    : change_threshold_(change_threshold), covered_(covered) {}

IndexFreshness::IndexFreshness(const PersistedFreshness& parts)
    : change_threshold_(parts.change_threshold),
      changed_(parts.changed.begin(), parts.changed.end()),
      covered_(parts.covered) {
  // Counted from the set, not from the saved list, since duplicates collapse.
  changed_count_.store(changed_.size(), std::memory_order_release);
}

IndexFreshness::IndexFreshness(const IndexFreshness& other) : change_threshold_(other.change_threshold_) {
  std::lock_guard lock(other.mutex_);
  changed_ = other.changed_;
  changed_count_.store(changed_.size(), std::memory_order_release);
  covered_.store(other.covered(), std::memory_order_release);
}

std::uint64_t IndexFreshness::backlog(std::uint32_t slot_count) const {
  const std::uint32_t bound = covered();
  // The comparison prevents unsigned wraparound when fewer slots exist than are covered. With
  // boundary 10, 15 slots and 2 changed, the backlog is 7.
  const std::uint64_t uncovered = slot_count > bound ? slot_count - bound : 0;
  return changed_count() + uncovered;
}

void IndexFreshness::mark(std::uint32_t slot) {
  std::lock_guard lock(mutex_);
  changed_.insert(slot);
  changed_count_.store(changed_.size(), std::memory_order_release);
}

void IndexFreshness::note_property_written(std::uint32_t slot) {
  // A slot at or past the boundary is already part of the uncovered range.
  if (slot < covered()) mark(slot);
}

void IndexFreshness::note_node_created(std::uint32_t slot, bool same_type) {
  if (same_type) {
    // A reused slot inside the covered range now holds a node of the index's type.
    if (slot < covered()) mark(slot);
    return;
  }
  // A node of another type beyond the boundary leaves a gap that the refresh scans.
  std::uint32_t expected = slot;
  // The exchange succeeds only while the boundary equals slot, so a node further out leaves it
  // alone. The largest slot is excluded because slot + 1 would wrap to 0.
  if (slot != UINT32_MAX) covered_.compare_exchange_strong(expected, slot + 1, std::memory_order_acq_rel);
}

void IndexFreshness::reset() {
  std::lock_guard lock(mutex_);
  changed_.clear();
  changed_count_.store(0, std::memory_order_release);
  covered_.store(0, std::memory_order_release);
}

void IndexFreshness::restore(const PersistedFreshness& parts) {
  std::lock_guard lock(mutex_);
  change_threshold_ = parts.change_threshold;
  changed_ = std::set<std::uint32_t>(parts.changed.begin(), parts.changed.end());
  changed_count_.store(changed_.size(), std::memory_order_release);
  covered_.store(parts.covered, std::memory_order_release);
}

std::optional<FreshnessDelta> IndexFreshness::take_delta(std::uint32_t slot_count) {
  std::lock_guard lock(mutex_);
  const std::uint32_t old_covered = covered();
  if (old_covered >= slot_count && changed_.empty()) return std::nullopt;
  // With boundary 10 and 15 slots the delta covers [10, 15); with 8 slots the range is empty and
  // only the changed slots are handed over.
  FreshnessDelta delta{std::move(changed_), old_covered, std::max(old_covered, slot_count)};
  // A moved-from set has unspecified content, so it is cleared explicitly.
  changed_.clear();
  changed_count_.store(0, std::memory_order_release);
  covered_.store(delta.new_covered, std::memory_order_release);
  return delta;
}

PersistedFreshness IndexFreshness::persisted_parts() const {
  PersistedFreshness parts{change_threshold_, 0, {}};
  std::lock_guard lock(mutex_);
  parts.covered = covered();
  parts.changed.assign(changed_.begin(), changed_.end());  // an ordered set: already ascending
  return parts;
}

}  // namespace ombrel::graph
