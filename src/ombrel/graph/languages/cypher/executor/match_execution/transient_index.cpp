/*
 * Builds a temporary index for a one-node pattern with a single property equality, so that rows
 * can look up their nodes instead of scanning the label each time. `build_transient_index` returns
 * none when the pattern does not fit or an index already exists. For each row, `serves` tells
 * whether the node is still free, `probe_value` fetches the value to compare, and `lookup`
 * collects the nodes. The bit mask of stored kinds is filled by `add` and lets `lookup` skip
 * hopeless keys.
 */
#include "ombrel/graph/languages/cypher/executor/match_execution/transient_index.hpp"

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/index_predicates.hpp"
#include "ombrel/graph/dir_graph/indexes.hpp"
#include "ombrel/graph/dir_graph/labels.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/pattern_run.hpp"
#include "ombrel/graph/languages/cypher/executor/values/property_resolution.hpp"

namespace ombrel::graph::languages::cypher::executor::match_execution {
namespace {

namespace matcher = core::pattern_matching::matcher;
using core::pattern_matching::NodePattern;
using datatypes::Kind;
using datatypes::Value;

// The single-node, single-equality shape the index serves, with its probe.
struct IndexedShape {
  // The references point into the pattern, which must outlive the shape.
  const NodePattern& node;
  const std::string& property;
  ProbeResolution probe;
};

std::optional<IndexedShape> indexed_shape(const core::pattern_matching::Pattern& pattern) {
  if (pattern.elements.size() != 1) return std::nullopt;
  const auto* node = std::get_if<NodePattern>(&pattern.elements.front());
  // The index covers one label and one property. Any further label or property test would go
  // unchecked by a lookup, so such patterns are refused.
  if (node == nullptr || !node->variable || !node->node_type || !node->extra_labels.empty() || node->alt_labels ||
      !node->properties || node->properties->size() != 1) {
    return std::nullopt;
  }
  const auto& [property, test] = *node->properties->begin();
  if (const auto* var = std::get_if<matcher::EqualsVar>(&test)) {
    return IndexedShape{*node, property, ProjectedProbe{var->variable}};
  }
  if (const auto* prop = std::get_if<matcher::EqualsNodeProp>(&test)) {
    return IndexedShape{*node, property, NodePropertyProbe{prop->var, prop->prop}};
  }
  return std::nullopt;
}

// Kind number 3 gives 8. Kind numbers must stay below 32, or the shift is undefined.
std::uint32_t kind_bit(Kind kind) { return std::uint32_t{1} << static_cast<unsigned>(kind); }

std::optional<Value> node_property(const CypherExecutor& executor, std::uint32_t node, std::string_view prop) {
  auto view = executor.graph.backend.node_view(node);
  if (!view) return std::nullopt;
  return resolve_node_property(*view, prop, executor.graph);
}

}  // namespace

bool TransientEqIndex::serves(const ResultRow& row) const {
  // A row that already holds the variable fixes its node, whereas a lookup could offer others.
  return row.nodes.get(variable) == nullptr && row.projected.get(variable) == nullptr;
}

std::optional<Value> TransientEqIndex::probe_value(const CypherExecutor& executor, const ResultRow& row) const {
  std::optional<Value> value;
  if (const auto* projected = std::get_if<ProjectedProbe>(&probe)) {
    if (const Value* held = row.projected.get(projected->name)) value = *held;
  } else {
    const auto& prop = std::get<NodePropertyProbe>(probe);
    if (const std::uint32_t* node = row.nodes.get(prop.var)) value = node_property(executor, *node, prop.prop);
  }
  // Null equals nothing in Cypher, so a null value and a missing one both give no probe.
  if (value && value->is(Kind::Null)) return std::nullopt;
  return value;
}

void TransientEqIndex::add(Value value, std::uint32_t node) {
  // The kind must be read before the value is moved into the map.
  stored_kinds |= kind_bit(value.kind());
  index[std::move(value)].push_back(node);
}

// Equal values are of one kind, so a key of a kind no stored value has finds nothing; the
// lists of one key hold each node once, so only hits under several keys can repeat.
bool TransientEqIndex::lookup(const Value& probe, std::vector<std::uint32_t>& hits) const {
  hits.clear();
  auto keys = dir_graph::equality_keys(probe);
  // False means the index cannot answer for this probe, while true with no hits means that no node
  // matches.
  if (!keys) return false;
  std::size_t lists = 0;
  for (const Value& key : *keys) {
    if ((stored_kinds & kind_bit(key.kind())) == 0) continue;
    if (auto found = index.find(key); found != index.end()) {
      hits.insert(hits.end(), found->second.begin(), found->second.end());
      ++lists;
    }
  }
  if (lists > 1) dir_graph::dedup_hits(hits);
  return true;
}

std::optional<TransientEqIndex> build_transient_index(const CypherExecutor& executor,
                                                      const core::pattern_matching::Pattern& pattern) {
  auto shape = indexed_shape(pattern);
  if (!shape) return std::nullopt;
  const std::string& type = *shape->node.node_type;
  const std::string_view resolved = executor.graph.resolve_alias(type, shape->property);
  if (resolved == "title" || resolved == "id") return std::nullopt;
  if (dir_graph::has_any_index(executor.graph, type, resolved)) return std::nullopt;
  const std::vector<std::uint32_t> nodes = dir_graph::nodes_with_label(executor.graph, type);
  if (nodes.empty()) return std::nullopt;
  // Counted only once every reason to refuse has been passed.
  if (match_clause::MatchObserver* observer = match_clause::match_observer()) ++observer->transient_indexes;
  TransientEqIndex built{*shape->node.variable, std::move(shape->probe), {}};
  built.index.reserve(nodes.size());
  for (const std::uint32_t node : nodes) {
    auto value = node_property(executor, node, shape->property);
    // Nodes without a value are left out, in line with `probe_value`, which never yields null.
    if (!value || value->is(Kind::Null)) continue;
    built.add(std::move(*value), node);
  }
  return built;
}

}  // namespace ombrel::graph::languages::cypher::executor::match_execution
