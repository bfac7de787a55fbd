#pragma once
#include <map>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>

#include "ombrel/graph/storage/disk/disk_index_freshness.hpp"
#include "ombrel/graph/storage/disk/property_index.hpp"

namespace ombrel::graph::storage::disk {

// A disk graph's persistent property index state. A registry entry holding an index was built
// or opened in this process; one holding nullptr is known absent (dropped, invalidated, or
// failed to open) and not looked up on disk again; a missing entry was never asked about.
// The registries have their own reader-writer locks, held only for a lookup or an insert;
// the sets change only under exclusive access to the graph.
struct PropertyIndexState {
  using TypedKey = DiskIndexFreshness::TypedKey;
  using Shared = std::shared_ptr<const PropertyIndex>;

  explicit PropertyIndexState(std::uint32_t node_slots) : index_freshness(node_slots) {}
  // Shares the open indexes and copies the sets and every tracker.
  PropertyIndexState(const PropertyIndexState& other);
  PropertyIndexState& operator=(const PropertyIndexState&) = delete;

  mutable std::shared_mutex typed_mutex;
  std::map<TypedKey, Shared> property_indexes;  // guarded by typed_mutex
  mutable std::shared_mutex global_mutex;
  std::map<std::string, Shared> global_property_indexes;  // guarded by global_mutex
  std::set<TypedKey> dropped_property_indexes;
  std::set<TypedKey> invalidated_property_indexes;
  std::set<std::string> invalidated_global_indexes;
  DiskIndexFreshness index_freshness;
};

}  // namespace ombrel::graph::storage::disk
