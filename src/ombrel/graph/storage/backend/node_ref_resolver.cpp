/*
 * Finds node references inside values and replaces them by the titles of the nodes they point to.
 * A cheap test on the kind sorts out plain scalars first; what remains is searched recursively
 * through lists, maps and properties. The Resolver's methods call each other through value() and
 * return nothing when no entry changed, so callers keep the original and copies are made only
 * along the branches that hold a reference. A stack of nodes in progress, shared by these calls,
 * ends reference cycles.
 */
#include "ombrel/graph/storage/backend/node_ref_resolver.hpp"

#include <algorithm>
#include <utility>

#include "common/stack_guard.hpp"
#include "ombrel/graph/storage/backend/graph_backend.hpp"

namespace ombrel::graph::storage::backend {
namespace {

using datatypes::Kind;
using datatypes::PropMap;
using datatypes::PropPair;
using datatypes::Value;

// The kinds that can hold a node reference: the reference itself and the containers.
constexpr std::uint32_t kReferenceKinds = 1u << static_cast<unsigned>(Kind::NodeRef) |
                                          1u << static_cast<unsigned>(Kind::Node) |
                                          1u << static_cast<unsigned>(Kind::Relationship) |
                                          1u << static_cast<unsigned>(Kind::Path) |
                                          1u << static_cast<unsigned>(Kind::List) |
                                          1u << static_cast<unsigned>(Kind::Map);

// One shift and mask on the kind, cheap enough to run on each element before any recursive call.
// True means only that the kind can hold a reference: an empty list passes as well. Kind values
// must stay below 32, the width of the mask.
bool may_hold_reference(const Value& value) {
  return ((kReferenceKinds >> static_cast<unsigned>(value.kind())) & 1u) != 0;
}

// Calls back into property_value_needs_snapshot for each entry, so maps nested in maps are
// searched to the bottom, each level on its own with_stack call.
bool map_needs_snapshot(const PropMap& map) {
  return std::ranges::any_of(map, [](const PropPair& pair) { return property_value_needs_snapshot(pair.second); });
}

// The test one level down from a container value.
bool container_needs_snapshot(const Value& value) {
  switch (value.kind()) {
    case Kind::Node: return map_needs_snapshot(value.as_node().properties);
    case Kind::Relationship: return map_needs_snapshot(value.as_relationship().properties);
    case Kind::Path: {
      const auto& path = value.as_path();
      return std::ranges::any_of(path.nodes, [](const auto& n) { return map_needs_snapshot(n.properties); }) ||
             std::ranges::any_of(path.rels, [](const auto& r) { return map_needs_snapshot(r.properties); });
    }
    case Kind::List: return std::ranges::any_of(value.as_list(), property_value_needs_snapshot);
    case Kind::Map: return map_needs_snapshot(value.as_map());
    default: return false;
  }
}

// Replaces entry `position` of `items`, copying `source` into `items` first when this is the
// first change.
template <class Item, class Source, class Assign>
void put_changed(std::optional<std::vector<Item>>& items, const Source& source, std::size_t position,
                 Assign assign) {
  if (!items) items.emplace(source.begin(), source.end());
  assign((*items)[position]);
}

}  // namespace

bool property_value_needs_snapshot(const Value& value) {
  // The order of the tests matters for cost: scalars and direct references are answered here, and
  // only containers pay for the guarded stack.
  if (!may_hold_reference(value)) return false;
  if (value.is(Kind::NodeRef)) return true;
  return common::with_stack([&value] { return container_needs_snapshot(value); });
}

void resolve_noderefs(const storage::backend::GraphBackend& storage, std::vector<std::vector<Value>>& rows) {
  const auto scope = storage.begin_query();
  // One resolver serves all the rows. That works because title() removes each node it adds, so
  // path_ is empty again when the next cell begins.
  Resolver resolver(storage);
  for (std::vector<Value>& row : rows) {
    for (Value& cell : row) {
      if (!may_hold_reference(cell)) continue;
      // The cell is overwritten only after its replacement is complete, since the resolver reads
      // the old value by reference while it builds the new one.
      if (auto resolved = resolver.value(cell)) cell = std::move(*resolved);
    }
  }
}

void snapshot_property_values(const storage::backend::GraphBackend& storage, Value& value) {
  const auto scope = storage.begin_query();
  if (auto resolved = Resolver(storage).value(value)) value = std::move(*resolved);
}

std::optional<Value> Resolver::value(const Value& value) {
  if (!may_hold_reference(value)) return std::nullopt;
  if (value.is(Kind::NodeRef)) {
    // A title may itself be a reference or a list of them, so the chain from title to title can be
    // as deep as any nesting and needs the guarded stack too.
    return common::with_stack([this, node = value.as_node_ref()] { return title(node); });
  }
  return common::with_stack([this, &value] { return container(value); });
}

Value Resolver::title(std::uint32_t node) {
  // Breaks cycles. If the title of node 4 refers to node 7 and that of 7 back to 4, path_ is [4,
  // 7] when 4 is asked for again; that inner request gives Null, which becomes the title of 7 and
  // then of 4.
  if (std::ranges::find(path_, node) != path_.end()) return Value::null();
  const auto view = storage_.node_view(node);
  if (!view) return Value::null();
  Value stored = view->title().into_owned();
  // The node stays on path_ only while its own title is resolved. Two references to the same node
  // side by side in a list therefore both get the title; only a reference from within that title
  // gives Null.
  path_.push_back(node);
  auto resolved = value(stored);
  path_.pop_back();
  // No result means the title held no reference, so it is used as stored.
  return resolved ? std::move(*resolved) : stored;
}

std::optional<PropMap> Resolver::properties(const PropMap& map) {
  std::optional<std::vector<PropPair>> changed;
  const auto pairs = map.pairs();
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (!may_hold_reference(pairs[i].second)) continue;
    auto resolved = value(pairs[i].second);
    if (!resolved) continue;
    // The index `i` is valid in both sequences because the copy keeps the length and order of
    // `pairs`. In three entries where the last two hold references, i = 1 copies all three and i =
    // 2 only overwrites its own entry.
    put_changed(changed, pairs, i, [&resolved](PropPair& pair) { pair.second = std::move(*resolved); });
  }
  if (!changed) return std::nullopt;
  return PropMap::from_pairs(std::move(*changed));  // already in name order: the order is kept
}

std::optional<Value> Resolver::container(const Value& value) {
  switch (value.kind()) {
    case Kind::Node: {
      const auto& node = value.as_node();
      // Screens the properties by kind, so a node with scalar properties leaves before
      // properties() is called.
      if (std::ranges::none_of(node.properties, [](const PropPair& pair) { return may_hold_reference(pair.second); })) {
        return std::nullopt;
      }
      auto changed = properties(node.properties);
      if (!changed) return std::nullopt;
      // The source node is const and may be used elsewhere, so a new node is built with the same
      // id and labels around the changed map.
      return Value::node({node.id, node.labels, std::move(*changed)});
    }
    case Kind::Relationship: {
      const auto& rel = value.as_relationship();
      auto changed = properties(rel.properties);
      if (!changed) return std::nullopt;
      return Value::relationship({rel.id, rel.start_id, rel.end_id, rel.rel_type, std::move(*changed)});
    }
    case Kind::Path: return path(value.as_path());
    case Kind::List: return list(value);
    case Kind::Map: {
      auto changed = properties(value.as_map());
      if (!changed) return std::nullopt;
      return Value::map(std::move(*changed));
    }
    default: return std::nullopt;
  }
}

std::optional<Value> Resolver::list(const Value& value) {
  std::optional<std::vector<Value>> changed;
  const auto items = value.as_list();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!may_hold_reference(items[i])) continue;  // most elements: no call at all
    auto resolved = this->value(items[i]);
    if (!resolved) continue;
    put_changed(changed, items, i, [&resolved](Value& item) { item = std::move(*resolved); });
  }
  if (!changed) return std::nullopt;
  return Value::list(std::move(*changed));
}

// Nodes and relationships are tracked apart: a path with a reference only in a relationship gets a
// new relationship vector, and its nodes are copied unchanged into the result. With no change in
// either, no new path is built.
std::optional<Value> Resolver::path(const datatypes::PathValue& path) {
  std::optional<std::vector<datatypes::NodeValue>> nodes;
  for (std::size_t i = 0; i < path.nodes.size(); ++i) {
    auto changed = properties(path.nodes[i].properties);
    if (!changed) continue;
    put_changed(nodes, path.nodes, i, [&changed](auto& node) { node.properties = std::move(*changed); });
  }
  std::optional<std::vector<datatypes::RelValue>> rels;
  for (std::size_t i = 0; i < path.rels.size(); ++i) {
    auto changed = properties(path.rels[i].properties);
    if (!changed) continue;
    put_changed(rels, path.rels, i, [&changed](auto& rel) { rel.properties = std::move(*changed); });
  }
  if (!nodes && !rels) return std::nullopt;
  return Value::path({nodes ? std::move(*nodes) : path.nodes, rels ? std::move(*rels) : path.rels});
}

}  // namespace ombrel::graph::storage::backend
