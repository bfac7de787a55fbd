#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "ombrel/graph/index_freshness.hpp"
#include "ombrel/graph/storage/interned_key.hpp"

namespace ombrel::graph::storage::disk {

// Which persistent property indexes of a disk graph are still exact. A graph-wide tracker
// collects every reported write of a covered node; a typed or global index gets its own
// tracker when first asked about or built, the graph-wide one copied for a first question.
// An index is fresh when nothing it covers was written and no node was added beyond its
// range. Writes are reported only while `tracks_anything` holds. Each map has its own
// reader-writer lock and each tracker its own mutex; at most one map lock is held at a time.
class DiskIndexFreshness {
 public:
  // The backlog a tracker's owner may fold in on demand; the disk trackers never read it.
  static constexpr std::uint64_t kChangeThreshold = 1000;
  using TypedKey = std::pair<std::string, std::string>;  // (node type, property)

  // A record whose graph-wide tracker covers node indices below `node_slots`.
  explicit DiskIndexFreshness(std::uint32_t node_slots);
  // A record of its own: every tracker copied.
  DiskIndexFreshness(const DiskIndexFreshness& other);
  DiskIndexFreshness& operator=(const DiskIndexFreshness&) = delete;

  // Whether `data_dir` holds a persistent property index file ("property_index_*" or
  // "global_index_*"): computed on the first call, then kept; false for a directory that
  // cannot be listed.
  bool tracks_anything(const std::filesystem::path& data_dir) const;
  // From now on writes are tracked (an index was just built).
  void start_tracking();

  // A property of `node` was written; `node_type` none (a deletion) concerns every type.
  void note_property_written(std::uint32_t node, std::optional<InternedKey> node_type);
  void note_node_created(std::uint32_t node, InternedKey node_type);

  bool typed_is_fresh(const TypedKey& key, std::uint32_t node_slots) const;
  bool global_is_fresh(const std::string& property, std::uint32_t node_slots) const;
  // A new tracker for the key with no changes, covering the nodes an index was built over.
  void reset_typed(const TypedKey& key, std::uint32_t node_slots);
  void reset_global(const std::string& property, std::uint32_t node_slots);
  // Forgets the key's tracker (a dropped index).
  void remove_typed(const TypedKey& key);

 private:
  using Tracker = std::shared_ptr<IndexFreshness>;
  struct TypedTracker {
    InternedKey node_type;
    Tracker tracker;
  };
  enum Flag : int { kUnknown, kOff, kOn };

  Tracker copy_of_graph() const;

  Tracker graph_;
  mutable std::shared_mutex typed_mutex_;
  mutable std::map<TypedKey, TypedTracker> typed_;  // guarded by typed_mutex_
  mutable std::shared_mutex global_mutex_;
  mutable std::map<std::string, Tracker> global_;  // guarded by global_mutex_
  mutable std::mutex flag_mutex_;  // serialises the first computation of the flag
  mutable std::atomic<int> flag_{kUnknown};
};

}  // namespace ombrel::graph::storage::disk
