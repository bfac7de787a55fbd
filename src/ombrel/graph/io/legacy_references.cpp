/*
 * Replaces node references stored as values in a loaded graph with what they resolve to, then
 * checks that the rewrite broke no constraint. normalize_complete_snapshot drives it: it copies
 * out the affected values, captures the constraint state, resolves the copies, weighs them against
 * the load budget and only then writes them back. A budget refusal therefore leaves the stored
 * values as they were, while a constraint refusal comes when the graph already holds the new ones.
 * Size estimates saturate at the 64-bit maximum instead of wrapping.
 */
#include "ombrel/graph/io/legacy_references.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unordered_map>

#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/dir_graph/indexes.hpp"
#include "ombrel/graph/storage/disk/property_index_state.hpp"
#include "ombrel/graph/io/load_estimate.hpp"
#include "ombrel/graph/mutation/constraint_state.hpp"
#include "ombrel/graph/storage/backend/live_edges.hpp"
#include "ombrel/graph/storage/column_store/column_kind.hpp"
#include "ombrel/graph/storage/column_store/typed_column.hpp"

namespace ombrel::graph::io {
namespace {

using datatypes::Kind;
using datatypes::PropMap;
using datatypes::Value;
using storage::InternedKey;

// False when no row of the store can hold a node reference: every column is typed (int64,
// float64, uniqueid, bool, date, string) and there are no overflow cells or mapped base.
bool store_may_hold_references(const storage::ColumnStore& store) {
  // Overflow cells and a mapped base are not inspected, so their presence alone counts as a
  // possible reference. A needless true costs a slower scan; a wrong false would leave references
  // behind.
  if (store.has_overflow() || store.base()) return true;
  for (std::size_t slot = 0; slot < store.column_count(); ++slot) {
    const auto* column = store.column(static_cast<std::uint16_t>(slot));
    if (column != nullptr && column->kind() == storage::column_store::ColumnKind::Mixed) return true;
  }
  return false;
}

// False when no row of the store can hold a node reference, in its properties or its title.
bool rows_may_hold_references(const storage::ColumnStore& store) {
  const auto* title = store.title_column();
  return store_may_hold_references(store) || title == nullptr ||
         title->kind() == storage::column_store::ColumnKind::Mixed;
}

}  // namespace

std::vector<storage::KeyValue> changed_properties(std::span<const storage::KeyValue> pairs) {
  std::vector<storage::KeyValue> changed;
  for (const auto& pair : pairs) {
    if (property_value_needs_snapshot(pair.second)) changed.push_back(pair);
  }
  return changed;
}

std::vector<NodeChanges> collect_node_changes(const dir_graph::DirGraph& graph) {
  std::vector<NodeChanges> changes;
  // The first map covers property columns alone, the second the title column too, so a type can
  // have its titles read while its property scan is skipped. A type without a store is in neither
  // map; looking it up inserts false, which leads to a full scan.
  std::unordered_map<InternedKey, bool, storage::InternedKeyHash> typed_only;
  std::unordered_map<InternedKey, bool, storage::InternedKeyHash> rows_typed_only;
  for (const auto& [type, store] : graph.backend.column_stores()) {
    typed_only[type] = !store_may_hold_references(*store);
    rows_typed_only[type] = !rows_may_hold_references(*store);
  }
  const auto scope = graph.backend.begin_query();
  for (const std::uint32_t node : graph.backend.node_indices()) {
    // A row of a typed store, title and all, holds no reference: nothing of it to look at.
    if (const dir_graph::NodeData* record = graph.backend.node_weight(node);
        record != nullptr && record->properties.columnar_row() && record->title.is_null() &&
        rows_typed_only[record->node_type]) {
      // The record's own title must be null for this shortcut, because the column check says
      // nothing about a title held in the record.
      continue;
    }
    const auto view = graph.backend.node_view(node);
    if (!view) continue;
    std::optional<Value> title;
    if (const auto stored = view->title(); property_value_needs_snapshot(*stored)) title = *stored;
    const InternedKey type = view->node().node_type;
    const auto name = graph.interner.try_resolve(type);
    if (!name) continue;
    // The store's column kinds vouch only for columnar rows; properties kept in any other form are
    // scanned even when the type's store is fully typed.
    const bool skip = view->node().properties.columnar_row() && typed_only[type];
    auto properties = skip ? std::vector<storage::KeyValue>{} : changed_properties(view->property_pairs());
    if (!title && properties.empty()) continue;
    changes.push_back({std::string(*name), std::move(properties), std::move(title), node});
  }
  return changes;
}

std::vector<EdgeChanges> collect_edge_changes(const dir_graph::DirGraph& graph) {
  std::vector<EdgeChanges> changes;
  storage::backend::for_each_live_edge(graph.backend, [&](std::uint32_t edge, const dir_graph::EdgeData& record) {
    if (record.properties.empty()) return;
    auto properties = changed_properties(record.properties.pairs());
    if (!properties.empty()) changes.push_back({std::move(properties), edge});
  });
  return changes;
}

namespace {

constexpr std::uint64_t kMaxBytes = UINT64_MAX;

// Compares before adding, because a wrapped sum would be small and could let an oversized rewrite
// pass the ceiling.
std::uint64_t add(std::uint64_t a, std::uint64_t b) { return a > kMaxBytes - b ? kMaxBytes : a + b; }

// An entry named "age" that holds a number costs 3 + 32 = 35 bytes. For nested maps,
// estimated_value_bytes calls back here, so contents are counted at every depth.
std::uint64_t property_terms(const PropMap& properties) {
  std::uint64_t sum = 0;
  for (const auto& [name, value] : properties.pairs()) sum = add(sum, add(name.size(), estimated_value_bytes(value)));
  return sum;
}

std::uint64_t node_terms(const datatypes::NodeValue& node) {
  std::uint64_t sum = 40;
  for (const std::string& label : node.labels) sum = add(sum, label.size());
  return add(sum, property_terms(node.properties));
}

std::uint64_t rel_terms(const datatypes::RelValue& rel) {
  return add(add(48, rel.rel_type.size()), property_terms(rel.properties));
}

std::uint64_t pairs_estimate(std::span<const storage::KeyValue> pairs) {
  std::uint64_t sum = 0;
  for (const auto& pair : pairs) sum = add(sum, add(40, estimated_value_bytes(pair.second)));
  return sum;
}

std::uint64_t rewrite_estimate(const std::vector<NodeChanges>& nodes, const std::vector<EdgeChanges>& edges) {
  std::uint64_t sum = 0;
  for (const NodeChanges& change : nodes) {
    // A node with a title resolved to a five-byte text and one property resolved to a number costs
    // 88 + (32 + 5) + (40 + 32) = 197 bytes. An edge with that one property costs 32 + 72 = 104.
    std::uint64_t one = 88;
    if (change.title) one = add(one, estimated_value_bytes(*change.title));
    sum = add(sum, add(one, pairs_estimate(change.properties)));
  }
  for (const EdgeChanges& change : edges) sum = add(sum, add(32, pairs_estimate(change.properties)));
  return sum;
}

using Rewritten = std::set<dir_graph::TypeProperty>;

// The (type, property) pairs and the property names the node changes rewrite.
std::pair<Rewritten, std::set<std::string>> rewritten_names(const dir_graph::DirGraph& graph,
                                                            const std::vector<NodeChanges>& nodes) {
  Rewritten pairs;
  std::set<std::string> names;
  for (const NodeChanges& change : nodes) {
    for (const auto& [key, value] : change.properties) {
      // A key without a name is left out of both sets, yet its value is still rewritten, since
      // write_changes works by key.
      const auto name = graph.interner.try_resolve(key);
      if (!name) continue;
      pairs.emplace(change.type_name, std::string(*name));
      names.emplace(*name);
    }
    if (!change.title) continue;
    pairs.emplace(change.type_name, "title");
    // An index on the title's alias goes stale with the title, so both names are recorded. With
    // the alias "name" for Person, a changed title adds (Person, title) and (Person, name).
    if (const auto alias = graph.title_field_aliases->find(change.type_name); alias != graph.title_field_aliases->end()) {
      pairs.emplace(change.type_name, alias->second);
      names.insert(alias->second);
    }
    names.insert("title");
  }
  return {std::move(pairs), std::move(names)};
}

// Works on the collected copies while the graph is still unchanged. If values were written as they
// were resolved, a title rewritten early could change what a later reference to that node resolves
// to.
void resolve_all(const dir_graph::DirGraph& graph, std::vector<NodeChanges>& nodes, std::vector<EdgeChanges>& edges) {
  const auto scope = graph.backend.begin_query();
  storage::backend::Resolver resolver(graph.backend);
  const auto resolve = [&](Value& value) {
    if (auto resolved = resolver.value(value)) value = std::move(*resolved);
  };
  for (NodeChanges& change : nodes) {
    if (change.title) resolve(*change.title);
    for (auto& pair : change.properties) resolve(pair.second);
  }
  for (EdgeChanges& change : edges) {
    for (auto& pair : change.properties) resolve(pair.second);
  }
}

// Moves the resolved values out of the change lists, so anything that reads those values, such as
// rewrite_estimate, has to run first.
std::expected<void, IoError> write_changes(dir_graph::DirGraph& graph, std::vector<NodeChanges>& nodes,
                                           std::vector<EdgeChanges>& edges) {
  auto& storage = graph.backend;
  for (NodeChanges& change : nodes) {
    if (change.title) storage.set_node_title(change.node, std::move(*change.title));
    for (auto& [key, value] : change.properties) (void)storage.set_node_property(change.node, key, std::move(value));
  }
  for (EdgeChanges& change : edges) {
    dir_graph::EdgeData* record = storage.edge_weight_mut(change.edge);
    if (record == nullptr) continue;
    record->properties.edit([&](std::vector<storage::KeyValue>& stored) {
      for (auto& [key, value] : change.properties) {
        const auto found = std::ranges::find_if(stored, [&](const storage::KeyValue& pair) { return pair.first == key; });
        // Replaces by key in place and adds no pair: the order of the stored pairs stays, and a
        // change whose key is not found is dropped.
        if (found != stored.end()) found->second = std::move(value);
      }
    });
  }
  if (auto* disk = storage.disk_mut()) {
    if (auto written = disk->clear_arenas_or_io_error(); !written) return written;
  }
  (void)storage.memory_mut();
  (void)storage.mapped_mut();
  return {};
}

// A disk graph stops serving the persistent indexes built from the values that changed.
void withdraw_persistent_indexes(storage::disk::DiskGraph& disk, const Rewritten& pairs,
                                 const std::set<std::string>& names) {
  // Typed indexes are keyed by type and property, global ones by property name alone, hence the
  // two sets. A change to (City, title) removes the typed entry for that pair and the global entry
  // for "title", and records both as invalidated.
  auto& state = disk.property_index_state();
  for (const auto& pair : pairs) {
    {
      const std::unique_lock lock(state.typed_mutex);
      state.property_indexes.erase(pair);
    }
    state.invalidated_property_indexes.insert(pair);
  }
  for (const std::string& name : names) {
    {
      const std::unique_lock lock(state.global_mutex);
      state.global_property_indexes.erase(name);
    }
    state.invalidated_global_indexes.insert(name);
  }
}

std::string refusal(std::string_view reason) {
  return fmt::format("legacy endpoint-reference normalization was refused before publication: {}", reason);
}

std::string joined_debug(std::span<const Value> values) {
  std::vector<std::string> parts;
  for (const Value& value : values) parts.push_back(datatypes::debug_string(value));
  return fmt::format("[{}]", fmt::join(parts, ", "));
}

// The first unique duplicate or breach `after` holds that `before` did not.
std::optional<std::string> introduced_violation(const mutation::ConstraintState& before,
                                                const mutation::ConstraintState& after) {
  for (const auto& [claim, occupants] : after.claims) {
    if (occupants.size() < 2) continue;
    const auto old = before.claims.find(claim);
    // A duplicate counts as old only if all its present occupants shared the claim before. Going
    // from {3, 7, 9} to {3, 7} is accepted; going from {3, 7} to {3, 7, 9} is refused, because 9
    // is new. The size test rules out growth cheaply, and includes needs both collections sorted
    // alike.
    const bool preexisting = old != before.claims.end() && old->second.size() >= occupants.size() &&
                             std::ranges::includes(old->second, occupants);
    if (preexisting) continue;
    return fmt::format("legacy endpoint-reference normalization introduces a UNIQUE/NODE KEY violation on {}({}): {}",
                       claim.node_type, fmt::join(claim.properties, ", "), joined_debug(claim.values));
  }
  for (const mutation::InvalidValue& value : after.invalid) {
    // A breach already recorded before the rewrite does not block it; the first one that was not
    // recorded ends the search.
    if (before.invalid.contains(value)) continue;
    return fmt::format("legacy endpoint-reference normalization introduces a {} constraint violation on {}.{} at {} {}",
                       mutation::rule_text(value.rule), value.owner_type, value.property,
                       value.entity == constraints::EntityKind::Node ? "node" : "relationship", value.element);
  }
  return std::nullopt;
}

std::string budget_refusal(std::uint64_t peak, std::uint64_t rewrite, std::uint64_t ceiling) {
  return fmt::format(
      "loading this .omb is estimated to peak at {} after discovering {} of legacy endpoint-reference normalization "
      "state, over the {} ceiling supplied by OMBREL_MAX_LOAD_MB (in MiB). The metadata-only "
      "estimate passed before decompression; this additional term can be measured only after decoding the affected "
      "values. The private load workspace was not published. Raise the ceiling or repair the legacy references with "
      "a compatible build",
      human_bytes(peak), human_bytes(rewrite), human_bytes(ceiling));
}

}  // namespace

// Charges 32 bytes for the value itself plus its text length or nested contents: the list ["ab",
// 7] costs 32 + (32 + 2) + 32 = 98, and a number or an empty list just 32.
std::uint64_t estimated_value_bytes(const Value& value) {
  std::uint64_t extra = 0;
  switch (value.kind()) {
    case Kind::String: extra = value.as_string().size(); break;
    case Kind::List:
      for (const Value& item : value.as_list()) extra = add(extra, estimated_value_bytes(item));
      break;
    case Kind::Map: extra = property_terms(value.as_map()); break;
    case Kind::Node: extra = node_terms(value.as_node()); break;
    case Kind::Relationship: extra = rel_terms(value.as_relationship()); break;
    // Nodes and relationships inside a path are charged without the 32 bytes they would cost as
    // values of their own: a path of one node with no labels or properties costs 32 + 48 + 40 =
    // 120.
    case Kind::Path: {
      extra = 48;
      for (const auto& node : value.as_path().nodes) extra = add(extra, node_terms(node));
      for (const auto& rel : value.as_path().rels) extra = add(extra, rel_terms(rel));
      break;
    }
    default: break;
  }
  return add(32, extra);
}

std::expected<std::set<dir_graph::TypeProperty>, IoError> normalize_complete_snapshot(
    dir_graph::DirGraph& graph, std::optional<LoadBudget> budget, std::optional<std::vector<EdgeChanges>> collected) {
  auto nodes = collect_node_changes(graph);
  // A given list is taken as it stands and written by edge index, so it must describe this same
  // graph. An empty list means no edge changes; only an absent one starts the scan.
  auto edges = collected ? std::move(*collected) : collect_edge_changes(graph);
  if (nodes.empty() && edges.empty()) return Rewritten{};
  // Must precede write_changes: without the earlier state, duplicates and breaches already in the
  // file would look newly introduced and refuse the load.
  const auto before = mutation::ConstraintState::capture_all(graph);
  const auto [rewritten, names] = rewritten_names(graph, nodes);
  resolve_all(graph, nodes, edges);
  if (budget.has_value()) {
    const std::uint64_t rewrite = rewrite_estimate(nodes, edges);
    // A sum equal to the ceiling passes: with a peak of 900 and a ceiling of 1000, a rewrite of
    // 100 goes on and one of 101 is refused.
    if (add(budget->peak, rewrite) > budget->ceiling) {
      return std::unexpected(io_error(IoKind::OutOfMemory, budget_refusal(budget->peak, rewrite, budget->ceiling)));
    }
  }
  if (auto written = write_changes(graph, nodes, edges); !written) return std::unexpected(std::move(written.error()));
  if (auto* disk = graph.backend.disk_mut()) withdraw_persistent_indexes(*disk, rewritten, names);
  const auto after = mutation::ConstraintState::capture_all(graph);
  if (auto violation = introduced_violation(before, after)) {
    return std::unexpected(io_error(IoKind::InvalidData, refusal(*violation)));
  }
  return rewritten;
}

std::expected<void, IoError> normalize_disk_snapshot(dir_graph::DirGraph& graph) {
  dir_graph::defer_index_rebuild_from_keys(graph);
  // The returned pairs are not needed here, since the persistent indexes they concern were already
  // withdrawn inside the call.
  if (auto normalised = normalize_complete_snapshot(graph, std::nullopt); !normalised) {
    return std::unexpected(std::move(normalised.error()));
  }
  return {};
}

}  // namespace ombrel::graph::io
