/*
 * Turns values that refer to nodes into self-contained copies by reading the titles of those nodes
 * from storage. A recursive check first tells whether a value holds a reference at all, which
 * spares the copying where there is nothing to replace. Otherwise mutually recursive methods walk
 * containers, properties and titles, passing along a depth that bounds the nesting. They share
 * path_, the stack of nodes whose titles are still open, to notice a title that leads back to
 * itself.
 */
#include "ombrel/graph/languages/cypher/executor/node_ref_resolver.hpp"

#include <algorithm>

#include "ombrel/graph/storage/backend/graph_backend.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Kind;
using datatypes::PropMap;
using datatypes::Value;

bool map_needs_snapshot(const PropMap& map) {
  return std::ranges::any_of(map.pairs(), [](const auto& pair) { return property_value_needs_snapshot(pair.second); });
}

}  // namespace

bool property_value_needs_snapshot(const Value& value) {
  switch (value.kind()) {
    case Kind::NodeRef: return true;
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

std::optional<Value> Resolver::value(const Value& value) {
  if (!property_value_needs_snapshot(value)) return std::nullopt;
  return resolved(value, 0);
}

Value Resolver::title_of(std::uint32_t node, std::size_t depth) {
  // path_ holds just the open chain, so a node listed twice side by side resolves both times. If
  // the title of node 5 refers to node 5, the first call pushes 5 and the nested call finds it
  // here and gives Null.
  if (std::ranges::find(path_, node) != path_.end()) return Value::null();
  auto title = storage_.get_node_title(node);
  if (!title.has_value()) return Value::null();
  if (!property_value_needs_snapshot(*title)) return std::move(*title);
  // Pushed before the title is resolved and popped after it, so that on return path_ again
  // describes the caller's chain alone.
  path_.push_back(node);
  Value result = resolved(*title, depth + 1);
  path_.pop_back();
  return result;
}

PropMap Resolver::resolved_map(const PropMap& map, std::size_t depth) {
  if (!map_needs_snapshot(map)) return map;
  std::vector<datatypes::PropPair> pairs(map.pairs().begin(), map.pairs().end());
  // Once one value needs resolving, all of them pass through here, so in a map at depth 255 even
  // the plain values reach the limit and become Null.
  for (auto& pair : pairs) pair.second = resolved(pair.second, depth + 1);
  return PropMap::from_pairs(std::move(pairs));
}

Value Resolver::resolved(const Value& value, std::size_t depth) {
  if (depth >= kMaxDepth) return Value::null();
  switch (value.kind()) {
    case Kind::NodeRef: return title_of(value.as_node_ref(), depth);
    case Kind::Node: {
      auto node = value.as_node();
      node.properties = resolved_map(node.properties, depth);
      return Value::node(std::move(node));
    }
    case Kind::Relationship: {
      auto rel = value.as_relationship();
      rel.properties = resolved_map(rel.properties, depth);
      return Value::relationship(std::move(rel));
    }
    case Kind::Path: {
      auto path = value.as_path();
      for (auto& node : path.nodes) node.properties = resolved_map(node.properties, depth);
      for (auto& rel : path.rels) rel.properties = resolved_map(rel.properties, depth);
      return Value::path(std::move(path));
    }
    case Kind::List: {
      // A list without references is returned whole, so its items are not walked and do not meet
      // the depth limit.
      if (!property_value_needs_snapshot(value)) return value;
      std::vector<Value> items;
      items.reserve(value.as_list().size());
      for (const Value& item : value.as_list()) items.push_back(resolved(item, depth + 1));
      return Value::list(std::move(items));
    }
    case Kind::Map: return Value::map(resolved_map(value.as_map(), depth));
    default: return value;
  }
}

}  // namespace ombrel::graph::languages::cypher::executor
