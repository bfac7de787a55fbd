// The one-hop shortcut of EXISTS { (a)-[:R]->(b:T {k: v}) }: from the one bound endpoint, a walk
// of its relationships, testing each far node directly, with no pattern engine and no rows.
#include <algorithm>
#include <utility>
#include <vector>

#include "ombrel/datatypes/filtering.hpp"
#include "ombrel/graph/core/pattern_matching/conn_filter.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/labels.hpp"
#include "ombrel/graph/languages/cypher/executor/values/property_resolution.hpp"
#include "ombrel/graph/languages/cypher/executor/where_clause/exists_subquery.hpp"

namespace ombrel::graph::languages::cypher::executor::where_clause {
namespace {

namespace pm = core::pattern_matching;
using datatypes::Kind;
using datatypes::Truth;
using datatypes::Value;
using storage::Direction;
using storage::InternedKey;

enum class Endpoint { kFree, kNode, kValueOnly };

Endpoint endpoint_state(const pm::NodePattern& node, const ResultRow& row) {
  if (!node.variable) return Endpoint::kFree;
  if (row.nodes.get(*node.variable) != nullptr) return Endpoint::kNode;
  if (row.projected.get(*node.variable) != nullptr) return Endpoint::kValueOnly;
  return Endpoint::kFree;
}

// Whether every inline test of `node` is one the shortcut makes itself.
bool testable(const pm::NodePattern& node) {
  if (!node.label_params.empty()) return false;
  if (!node.properties) return true;
  return std::all_of(node.properties->begin(), node.properties->end(), [](const auto& entry) {
    return std::holds_alternative<pm::matcher::Equals>(entry.second) ||
           std::holds_alternative<pm::matcher::In>(entry.second);
  });
}

bool equals_stored(const Value& stored, const Value& expected) {
  if (stored.is_null() || expected.is_null()) return false;
  const bool lists = stored.is(Kind::List) && expected.is(Kind::List);
  const bool maps = stored.is(Kind::Map) && expected.is(Kind::Map);
  if (lists || maps) return datatypes::predicate_values_equal(stored, expected) == Truth::True;
  return datatypes::scalar_values_equal(stored, expected);
}

// Node types read in place from the node table when the storage keeps one (memory and mapped,
// under any recording layer), else through the backend: one storage dispatch per walk, not
// one per node.
class NodeTypes {
 public:
  explicit NodeTypes(const storage::backend::GraphBackend& backend) : backend_(backend), table_(backend.node_table()) {}

  // The node's primary type; none for a missing node.
  std::optional<InternedKey> of(std::uint32_t n) const {
    if (table_ == nullptr) return backend_.node_type_of(n);
    const dir_graph::NodeData* record = table_->node(n);
    return record == nullptr ? std::nullopt : std::optional(record->node_type);
  }

 private:
  const storage::backend::GraphBackend& backend_;
  const storage::StableGraph* table_;  // may be null: read through the backend
};

// The label and inline-property tests of one node pattern, with its label keys hashed once. A
// single label, the common case, is held without a list.
class NodeTest {
 public:
  NodeTest(const pm::NodePattern& node, const dir_graph::DirGraph& graph) : node_(node) {
    if (node.alt_labels) {
      for (const std::string& label : *node.alt_labels) any_of_.push_back(InternedKey::from_name(label));
    } else if (node.node_type) {
      label_ = InternedKey::from_name(*node.node_type);
    }
    for (const std::string& label : node.extra_labels) all_of_.push_back(InternedKey::from_name(label));
    primary_only_ = !node.alt_labels && node.extra_labels.empty() && !node.properties && !graph.has_secondary_labels;
  }

  // Whether node n, of primary type `type` (none: a missing node), passes.
  bool passes(const dir_graph::DirGraph& graph, std::uint32_t n, std::optional<InternedKey> type) const {
    if (primary_only_) return !label_ || type == label_;
    const auto carries = [&](InternedKey label) {
      return type == label || (graph.has_secondary_labels && dir_graph::node_has_label(graph, n, label));
    };
    if (label_ && !carries(*label_)) return false;
    if (!any_of_.empty() && std::none_of(any_of_.begin(), any_of_.end(), carries)) return false;
    if (!std::all_of(all_of_.begin(), all_of_.end(), carries)) return false;
    return !node_.properties || properties_hold(graph, n);
  }

 private:
  bool properties_hold(const dir_graph::DirGraph& graph, std::uint32_t n) const {
    const auto view = graph.backend.node_view(n);
    if (!view) return false;
    for (const auto& [name, matcher] : *node_.properties) {
      const Value stored = resolve_node_property(*view, name, graph);
      if (stored.is_null()) return false;
      if (const auto* equals = std::get_if<pm::matcher::Equals>(&matcher)) {
        if (!equals_stored(stored, equals->value)) return false;
      } else if (!std::get<pm::matcher::In>(matcher).set.matches(stored)) {
        return false;
      }
    }
    return true;
  }

  const pm::NodePattern& node_;
  std::optional<InternedKey> label_;    // the one label, without alternation
  std::vector<InternedKey> any_of_;     // the alternatives, one of which the node carries
  std::vector<InternedKey> all_of_;
  bool primary_only_ = false;  // at most one label, which no secondary label can stand for
};

// The shape the shortcut serves: the bound anchor, the far node and the walk's direction.
struct OneHop {
  const pm::NodePattern& anchor;
  const pm::NodePattern& far;
  const pm::EdgePattern& edge;
  std::uint32_t anchor_node;
  Direction direction;
};

std::optional<OneHop> one_hop_shape(const ast::Pattern& pattern, const ResultRow& row) {
  if (pattern.elements.size() != 3) return std::nullopt;
  const auto* start = std::get_if<pm::NodePattern>(&pattern.elements[0]);
  const auto* edge = std::get_if<pm::EdgePattern>(&pattern.elements[1]);
  const auto* end = std::get_if<pm::NodePattern>(&pattern.elements[2]);
  if (start == nullptr || edge == nullptr || end == nullptr) return std::nullopt;
  if (edge->var_length || edge->properties || edge->edge_filter || !edge->type_params.empty()) return std::nullopt;
  if (edge->direction == pm::EdgeDirection::Both || !testable(*start) || !testable(*end)) return std::nullopt;
  if (edge->variable) {
    const Value* value = row.projected.get(*edge->variable);
    if (row.relationships.get(*edge->variable) != nullptr || (value != nullptr && value->is(Kind::Relationship))) {
      return std::nullopt;
    }
  }
  const Endpoint from = endpoint_state(*start, row);
  const Endpoint to = endpoint_state(*end, row);
  const bool outgoing = edge->direction == pm::EdgeDirection::Outgoing;
  if (from == Endpoint::kNode && to == Endpoint::kFree) {
    return OneHop{*start, *end, *edge, *row.nodes.get(*start->variable),
                  outgoing ? Direction::Outgoing : Direction::Incoming};
  }
  if (to == Endpoint::kNode && from == Endpoint::kFree) {
    return OneHop{*end, *start, *edge, *row.nodes.get(*end->variable),
                  outgoing ? Direction::Incoming : Direction::Outgoing};
  }
  return std::nullopt;
}

// One walk of the shortcut: the anchor's relationships of the pattern's types, each far node
// tested, and the inner WHERE, if any, judged on a scratch row for each far node that passes.
class OneHopWalk {
 public:
  OneHopWalk(const CypherExecutor& executor, const OneHop& hop, const ast::Predicate* where, const ResultRow& row)
      : executor_(executor),
        graph_(executor.graph),
        hop_(hop),
        where_(where),
        row_(row),
        node_types_(graph_.backend),
        types_(hop.edge),
        far_test_(hop.far, graph_) {}

  Outcome<bool> answer() {
    const auto anchor_type = node_types_.of(hop_.anchor_node);
    if (!anchor_type || !NodeTest(hop_.anchor, graph_).passes(graph_, hop_.anchor_node, anchor_type)) return false;
    if (where_ != nullptr) scratch_ = row_;
    const auto guard = graph_.backend.begin_query();
    if (const storage::StableGraph* table = graph_.backend.node_table()) return over_table(*table);
    for (const storage::GraphEdgeRef& e :
         graph_.backend.edges_directed_filtered(hop_.anchor_node, hop_.direction, types_.walk_key())) {
      if (auto decided = meet(e.conn_type, e.source, e.target, e.edge)) return std::move(*decided);
    }
    return false;
  }

 private:
  // The walk read in place from the table that also holds the nodes (memory and mapped storage),
  // down the anchor's chain in the order the storage's edge walk follows it.
  Outcome<bool> over_table(const storage::StableGraph& table) {
    const auto& slots = table.edge_slots();
    const bool outgoing = hop_.direction == Direction::Outgoing;
    std::uint32_t at = outgoing ? table.out_head(hop_.anchor_node) : table.in_head(hop_.anchor_node);
    while (at < slots.size() && slots[at].live()) {
      const storage::StableGraph::EdgeSlot& slot = slots[at];
      const std::uint32_t edge = at;
      at = outgoing ? slot.next_out : slot.next_in;
      if (auto decided = meet(slot.data.conn_type, slot.source, slot.target, edge)) return std::move(*decided);
    }
    return false;
  }

  // The answer when this relationship decides it; none to walk on.
  std::optional<Outcome<bool>> meet(InternedKey type, std::uint32_t source, std::uint32_t target, std::uint32_t edge) {
    if (!types_.passes(type)) return std::nullopt;
    const std::uint32_t far = hop_.direction == Direction::Outgoing ? target : source;
    if (!far_test_.passes(graph_, far, node_types_.of(far))) return std::nullopt;
    if (where_ == nullptr) return true;
    if (hop_.far.variable) scratch_->nodes.insert(*hop_.far.variable, far);
    if (hop_.edge.variable) scratch_->relationships.insert(*hop_.edge.variable, EdgeBinding{source, target, edge});
    const auto truth = executor_.evaluate_predicate_tristate(*where_, *scratch_);
    if (!truth) return std::unexpected(truth.error());
    if (*truth == Truth::True) return true;
    return std::nullopt;
  }

  const CypherExecutor& executor_;
  const dir_graph::DirGraph& graph_;
  const OneHop& hop_;
  const ast::Predicate* where_;  // may be null
  const ResultRow& row_;
  const NodeTypes node_types_;
  const pm::ConnFilter types_;
  const NodeTest far_test_;
  std::optional<ResultRow> scratch_;  // the row the inner WHERE is judged on
};

}  // namespace

std::optional<Outcome<bool>> exists_by_one_hop(const CypherExecutor& executor, const ast::Pattern& pattern,
                                               const ast::Predicate* where, const ResultRow& row) {
  const auto hop = one_hop_shape(pattern, row);
  if (!hop) return std::nullopt;
  return OneHopWalk(executor, *hop, where, row).answer();
}

}  // namespace ombrel::graph::languages::cypher::executor::where_clause
