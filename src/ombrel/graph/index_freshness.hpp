#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace ombrel::graph {

// What an index owner folds in: the covered slots changed since the last delta, and the
// uncovered range [old_covered, new_covered).
struct FreshnessDelta {
  std::set<std::uint32_t> changed;
  std::uint32_t old_covered = 0;
  std::uint32_t new_covered = 0;
};

// A freshness record as it is saved with its index.
struct PersistedFreshness {
  std::uint64_t change_threshold = 0;
  std::uint32_t covered = 0;
  std::vector<std::uint32_t> changed;  // ascending
};

// How far a text, vector or persistent property index is up to date: every slot below
// `covered` is accounted for by the index, and `changed` lists the covered slots whose content
// changed since. Writers mark slots and readers compute backlogs from any thread; the changed
// set has its own mutex, a leaf lock held for one insertion, take or copy.
class IndexFreshness {
 public:
  explicit IndexFreshness(std::uint64_t change_threshold, std::uint32_t covered = 0);
  // The record rebuilt from its saved parts.
  explicit IndexFreshness(const PersistedFreshness& parts);
  // A record of its own: the set copied under the source's mutex.
  IndexFreshness(const IndexFreshness& other);
  IndexFreshness& operator=(const IndexFreshness&) = delete;

  std::uint64_t change_threshold() const { return change_threshold_; }
  std::uint32_t covered() const { return covered_.load(std::memory_order_acquire); }
  // The size of the changed set, read without its mutex.
  std::uint64_t changed_count() const { return changed_count_.load(std::memory_order_acquire); }
  // Changed slots plus the slots from `covered` up to `slot_count`.
  std::uint64_t backlog(std::uint32_t slot_count) const;

  // Adds `slot` to the changed set.
  void mark(std::uint32_t slot);
  // A property of the node in `slot` was written: marks it when the index already covers it.
  void note_property_written(std::uint32_t slot);
  // A node was created in `slot`; `same_type` tells whether it has the index's node type. A
  // covered slot of that type is marked; a node of another type right at the boundary moves
  // the boundary past it.
  void note_node_created(std::uint32_t slot, bool same_type);
  // Forgets every changed slot and covers nothing; the threshold stays.
  void reset();
  // Takes on the saved parts: their changed slots, bound and threshold.
  void restore(const PersistedFreshness& parts);

  // Takes the changed set and covers the first `slot_count` slots (never fewer than before);
  // none, with nothing changed, when there is nothing to take.
  std::optional<FreshnessDelta> take_delta(std::uint32_t slot_count);
  // The parts to save with the index; the record is unchanged.
  PersistedFreshness persisted_parts() const;

 private:
  std::atomic<std::uint64_t> changed_count_{0};
  std::uint64_t change_threshold_;
  // Guarded by mutex_: the changed set; take_delta also sets covered_ under it.
  mutable std::mutex mutex_;
  std::set<std::uint32_t> changed_;
  std::atomic<std::uint32_t> covered_;
};

}  // namespace ombrel::graph
