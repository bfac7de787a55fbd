/*
 * Writes the provenance pairs owed by a finished SET clause, first to its nodes and then to its
 * relationships. Each of the two groups builds its own StampSet, so its members share one time
 * reading. Nodes also need schema growth, index upkeep and type metadata, prepared once per type
 * and cached for the run, while relationships have their property list edited directly. An error
 * stops the work at once and leaves earlier stamps in place.
 */
#include "ombrel/graph/languages/cypher/executor/write/provenance_stamps.hpp"

#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/caches.hpp"
#include "ombrel/graph/dir_graph/index_upkeep.hpp"
#include "ombrel/graph/dir_graph/node_write.hpp"
#include "ombrel/graph/dir_graph/type_metadata.hpp"
#include "ombrel/graph/languages/cypher/executor/write/columnar_write.hpp"
#include "ombrel/graph/languages/cypher/executor/values/disk_arenas.hpp"
#include "ombrel/graph/languages/cypher/executor/write/detail/edge_entries.hpp"
#include "ombrel/graph/write_hooks.hpp"

namespace ombrel::graph::languages::cypher::executor::write {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;
using storage::InternedKey;
using StepOutcome = std::expected<void, std::string>;

thread_local StampClock installed_clock = nullptr;  // may be null: the system clock

// The provenance pairs of one stamping, with their names' keys.
struct StampSet {
  std::vector<std::pair<std::string, Value>> pairs;
  std::vector<InternedKey> keys;  // one per pair
};

// Pairs and keys are filled in step, so index i names the same stamp in both; the writers below
// rely on that. Interning up front spares them a lookup per node and lets a refused name fail
// before anything is stamped.
std::expected<StampSet, std::string> stamp_set(DirGraph& graph) {
  const auto now = installed_clock != nullptr ? installed_clock() : std::chrono::system_clock::now();
  StampSet set{.pairs = dir_graph::provenance_props(graph, now), .keys = {}};
  for (const auto& [name, value] : set.pairs) {
    auto key = graph.interner.get_or_intern(name);
    if (!key) return std::unexpected(key.error().message());
    set.keys.push_back(*key);
  }
  return set;
}

// What the stamping of one node type needs, learnt once per type.
struct StampedType {
  bool has_user_indexes = false;
};

// The type's column schema lists the stamps.
std::expected<StampedType, std::string> prepare_type(DirGraph& graph, const std::string& type, const StampSet& stamps) {
  // The schema has to list the stamps before the first cell of this type is written, which is why
  // stamp_nodes calls this ahead of stamp_node.
  for (const InternedKey key : stamps.keys) {
    if (auto grown = dir_graph::grow_type_schema(graph, type, key); !grown) {
      return std::unexpected(grown.error().message());
    }
  }
  return StampedType{.has_user_indexes = dir_graph::type_has_user_indexes(graph, type)};
}

void record_stamp_kinds(DirGraph& graph, std::string_view type, const StampSet& stamps) {
  dir_graph::PropertyTypes kinds;
  for (const auto& [name, value] : stamps.pairs) kinds.emplace(name, std::string(value.type_name()));
  dir_graph::upsert_node_type_metadata(graph, type, kinds);
}

StepOutcome write_node_stamp(DirGraph& graph, std::uint32_t node, const NodeSite& site, const std::string& type,
                         InternedKey key, const Value& value) {
  if (site.row.has_value()) {
    const ColumnWrite write{.type_name = type, .type_key = site.type, .property_key = key, .node = node,
                            .row = *site.row, .value = value};
    // A node with a row tries its column cell first. If that write is not taken, control falls
    // through to the storage, the same path a node without a row uses.
    if (write_column_master(graph, write, false).written) return {};
  }
  if (auto written = graph.backend.set_node_property(node, key, value); !written) {
    return std::unexpected(written.error().message());
  }
  return {};
}

// The stamps go around the checks of an assignment, but an index on a stamp still follows it.
StepOutcome stamp_node(DirGraph& graph, std::uint32_t node, const std::string& type, const StampedType& facts,
                   const StampSet& stamps) {
  const std::optional<NodeSite> site = locate_node(graph, node);
  // A pending node that can no longer be located, such as one deleted since it was noted, is
  // passed over without an error.
  if (!site.has_value()) return {};
  dir_graph::note_node_write(graph, node, site->type);
  for (std::size_t i = 0; i < stamps.pairs.size(); ++i) {
    const auto& [name, value] = stamps.pairs[i];
    std::optional<Value> old;
    // The old value must be read before the write overwrites it, since the index update needs it
    // to find the entry being replaced. Types without user indexes skip both steps.
    if (facts.has_user_indexes) old = dir_graph::indexed_value(graph, type, name, node);
    if (auto written = write_node_stamp(graph, node, *site, type, stamps.keys[i], value); !written) return written;
    if (facts.has_user_indexes) dir_graph::update_property_indices_for_set(graph, type, node, name, old, value);
  }
  // Noted after the loop, so a node given three stamps is reported once and with all of them in
  // place.
  write_hooks::note_property_written(graph, node, type, std::nullopt);
  return {};
}

StepOutcome stamp_nodes(DirGraph& graph, const PendingNodeStamps& nodes) {
  auto stamps = stamp_set(graph);
  if (!stamps) return std::unexpected(std::move(stamps.error()));
  // The keys are views of the type names held in `nodes`, which must therefore outlive this map
  // and stay unchanged while it is in use.
  std::unordered_map<std::string_view, StampedType> types;
  for (const auto& [node, type] : nodes) {
    auto found = types.find(type);
    // Preparation happens at the first node of a type: for nodes of types A, B, A it runs twice,
    // and the third node reuses A's facts.
    if (found == types.end()) {
      auto prepared = prepare_type(graph, type, *stamps);
      if (!prepared) return std::unexpected(std::move(prepared.error()));
      found = types.emplace(type, *prepared).first;
    }
    if (auto stamped = stamp_node(graph, node, type, found->second, *stamps); !stamped) return stamped;
  }
  // Kinds are recorded once per type, after its nodes are done; a failure above returns first and
  // leaves the metadata untouched.
  for (const auto& [type, facts] : types) record_stamp_kinds(graph, type, *stamps);
  return clear_disk_arenas(graph);
}

StepOutcome stamp_relationships(DirGraph& graph, const PendingRelationshipStamps& edges) {
  auto stamps = stamp_set(graph);
  if (!stamps) return std::unexpected(std::move(stamps.error()));
  for (const std::uint32_t edge : edges) {
    dir_graph::EdgeData* record = graph.backend.edge_weight_mut(edge);
    // An edge removed after it was noted has no record and is skipped, which keeps one stale index
    // from failing the others.
    if (record == nullptr) continue;
    // All stamps of an edge go through a single edit, so its property list is opened once however
    // many pairs there are.
    record->properties.edit([&](std::vector<storage::KeyValue>& pairs) {
      for (std::size_t i = 0; i < stamps->pairs.size(); ++i) {
        detail::replace_or_append(pairs, stamps->keys[i], stamps->pairs[i].second);
      }
    });
  }
  return clear_disk_arenas(graph);
}

}  // namespace

ScopedStampClock::ScopedStampClock(StampClock clock) : previous_(std::exchange(installed_clock, clock)) {}

// As with the row ceiling, the clock is per thread: scopes must end on their own thread, innermost
// first.
ScopedStampClock::~ScopedStampClock() { installed_clock = previous_; }

StepOutcome write_provenance_stamps(DirGraph& graph, const PendingStamps& pending) {
  // The emptiness tests come before any stamp set is built, so a clause that owes nothing neither
  // reads the clock nor interns names.
  if (!pending.nodes.empty()) {
    if (auto stamped = stamp_nodes(graph, pending.nodes); !stamped) return stamped;
  }
  if (pending.relationships.empty()) return {};
  return stamp_relationships(graph, pending.relationships);
}

}  // namespace ombrel::graph::languages::cypher::executor::write
