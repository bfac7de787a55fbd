#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/datatypes/value_hash.hpp"
#include "ombrel/graph/storage/interned_key.hpp"

// The records behind the distinct-value counts the planner weighs equality tests by: the
// counts, and a writing statement's record of the nodes it wrote, with which its commit moves
// those nodes from the values they held to the values they hold (caches.hpp).
namespace ombrel::graph::dir_graph {

// How many nodes of one type hold each value of one property; the distinct-value count is the
// number of values held.
struct DistinctCount {
  std::unordered_map<datatypes::Value, std::uint64_t, datatypes::ValueHash> holders;
  std::uint64_t fill = 0;  // the cache's fill number when this count was taken
};

// Distinct-value counts per (node type, canonical property), valid for one graph generation.
// Shared by every copy of a graph.
struct NdvCache {
  // guarded by mutex
  mutable std::shared_mutex mutex;
  std::uint64_t generation = 0;
  std::uint64_t fills = 0;  // raised by every count taken
  std::map<std::pair<std::string, std::string>, DistinctCount> counts;
};

// A type whose counts a statement keeps up: the canonical properties counted when it began.
struct WatchedType {
  std::string name;
  std::vector<std::string> properties;
  std::vector<storage::InternedKey> keys;  // of properties, in the same order
  std::size_t budget = 0;                  // the most nodes kept before the type is recounted
  std::size_t kept = 0;
  bool recount = false;  // past its budget: its counts are dropped at commit
};

// What the counts held for one written node when the statement first wrote it.
struct NodeBefore {
  storage::InternedKey type;
  std::vector<std::optional<datatypes::Value>> values;  // by the type's properties; empty for a new node
};

// One writing statement's record: the counts' fill number when it began, the watched types and
// the nodes written.
struct NdvWatch {
  std::uint64_t fills = 0;
  std::unordered_map<storage::InternedKey, WatchedType, storage::InternedKeyHash> types;
  std::unordered_map<std::uint32_t, NodeBefore> nodes;
};

}  // namespace ombrel::graph::dir_graph
