// The planner's count clauses, answered from the graph's counters, label cardinalities, cached
// per-type relationship counts and one node's relationship counts: no scan at query time.
#include <cstdint>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "common/overloaded.hpp"
#include "ombrel/graph/dir_graph/caches.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/labels.hpp"
#include "ombrel/graph/languages/cypher/executor/clause_display.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/helpers.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Value;
using storage::InternedKey;

// Clamps to the Int64 maximum before the cast, since a larger unsigned count would come out
// negative: 2^63 becomes 2^63 - 1.
std::int64_t as_cypher_count(std::uint64_t count) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::int64_t>::max()));
}

// Compares before adding, because the sum itself would wrap. The subtraction cannot wrap: with b =
// 2 and a = max - 1, a exceeds max - 2 and the result is max.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The one-count result after charging `count` under `label`.
Outcome<ResultSet> charged_count(const CypherExecutor& executor, std::uint64_t count, std::string_view label,
                                 std::string_view alias) {
  // The charge comes before the result is made, so a refused count gives the budget's error and no
  // row.
  if (auto charged = executor.budget->check_work(count, label); !charged) {
    return std::unexpected(std::move(charged.error()));
  }
  return single_count_result(alias, as_cypher_count(count));
}

// A type absent from the per-type counts gives 0 rather than an error, so counting an unknown type
// still gives a result.
std::uint64_t typed_edge_count(const dir_graph::DirGraph& graph, const std::string& type) {
  const auto counts = dir_graph::get_edge_type_counts(graph);
  const auto found = counts->find(type);
  return found == counts->end() ? 0 : found->second;
}

// Builds one row of the grouped counts. The column names must be those listed in the result set's
// columns, and the count is clamped as in the single-count results.
ResultRow type_count_row(const std::string& type_column, Value type, const std::string& count_column,
                         std::uint64_t count) {
  ResultRow row;
  row.projected.insert(type_column, std::move(type));
  row.projected.insert(count_column, Value::int64(as_cypher_count(count)));
  return row;
}

// The visitor over a clause's variant, with one overload per count form. It holds references only
// and so must not outlive the executor or the clause; it is made for a single visit.
class CountClauseRun {
 public:
  CountClauseRun(const CypherExecutor& executor, const ast::Clause& clause)
      : executor_(executor), graph_(executor.graph), clause_(clause) {}

  Outcome<ResultSet> operator()(const ast::FusedCountAll& c) const {
    const std::uint64_t nodes = graph_.backend.node_count();
    return charged_count(executor_, nodes, "fused node count", c.alias);
  }
  // Unlike the other counts, a total beyond Int64 fails here instead of being clamped, which is
  // why this does not go through charged_count. The budget is charged first, so its error takes
  // precedence over the range error.
  Outcome<ResultSet> operator()(const ast::FusedCountAllEdges& c) const {
    const std::uint64_t edges = graph_.backend.edge_count();
    if (auto charged = executor_.budget->check_work(edges, "fused all-edge count"); !charged) {
      return std::unexpected(std::move(charged.error()));
    }
    if (edges > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected(std::string("edge count exceeds Cypher integer range"));
    }
    return single_count_result(c.alias, static_cast<std::int64_t>(edges));
  }
  Outcome<ResultSet> operator()(const ast::FusedCountTypedNode& c) const {
    return charged_count(executor_, dir_graph::label_cardinality(graph_, c.node_type), "fused typed node count",
                         c.alias);
  }
  // Adds up cardinalities without comparing nodes: labels of 3 and 4 nodes give 7, which is the
  // size of the union only if no node has both. No labels give 0.
  Outcome<ResultSet> operator()(const ast::FusedCountLabelUnion& c) const {
    std::uint64_t total = 0;
    for (const std::string& label : c.labels) {
      total = saturating_add(total, dir_graph::label_cardinality(graph_, label));
    }
    return charged_count(executor_, total, "fused label-union count", c.alias);
  }
  Outcome<ResultSet> operator()(const ast::FusedCountTypedEdge& c) const {
    return charged_count(executor_, typed_edge_count(graph_, c.edge_type), "fused typed edge count", c.alias);
  }
  Outcome<ResultSet> operator()(const ast::FusedCountAnchoredEdges& c) const {
    // The single empty entry means one count with no type filter. A given list replaces it with
    // one entry per name, so an empty list counts nothing and gives 0, and a name listed twice is
    // counted twice.
    std::vector<std::optional<InternedKey>> types{std::nullopt};
    if (c.edge_types) {
      types.clear();
      for (const std::string& name : *c.edge_types) types.emplace_back(InternedKey::from_name(name));
    }
    std::uint64_t total = 0;
    for (const std::optional<InternedKey>& type : types) {
      // Each type is a separate count under the executor's deadline, and the first failure ends
      // the clause. The budget can be charged only after the loop, when the total is known.
      auto counted = graph_.backend.count_edges_filtered(c.anchor_idx, c.anchor_direction, type, std::nullopt,
                                                         executor_.deadline);
      if (!counted) return std::unexpected(std::move(counted.error()));
      total = saturating_add(total, *counted);
    }
    return charged_count(executor_, total, "fused anchored edge count", c.alias);
  }
  // The charge is the graph's whole node count, not the number of rows, and is made before any row
  // is built.
  Outcome<ResultSet> operator()(const ast::FusedCountByType& c) const {
    if (auto charged = executor_.budget->check_work(graph_.backend.node_count(), "fused count by node type");
        !charged) {
      return std::unexpected(std::move(charged.error()));
    }
    ResultSet set{{}, {c.type_alias, c.count_alias}, std::nullopt};
    for (const auto& [type, nodes] : graph_.type_indices.iter()) {
      Value name = Value::string(std::string(type));
      // With type_as_list the type is wrapped in a list of one string, so a type T appears as
      // ["T"] instead of "T".
      if (c.type_as_list) name = Value::list({std::move(name)});
      set.rows.push_back(type_count_row(c.type_alias, std::move(name), c.count_alias, nodes.size()));
    }
    return set;
  }
  // Charges the total edge count up front, then gives one row per entry of the same per-type
  // counts that typed_edge_count looks up.
  Outcome<ResultSet> operator()(const ast::FusedCountEdgesByType& c) const {
    if (auto charged = executor_.budget->check_work(graph_.backend.edge_count(), "fused count by edge type");
        !charged) {
      return std::unexpected(std::move(charged.error()));
    }
    ResultSet set{{}, {c.type_alias, c.count_alias}, std::nullopt};
    for (const auto& [type, count] : *dir_graph::get_edge_type_counts(graph_)) {
      set.rows.push_back(type_count_row(c.type_alias, Value::string(type), c.count_alias, count));
    }
    return set;
  }
  // std::visit needs a call for every alternative of the variant, and this template takes those
  // without an overload above. A count form added without its own overload therefore still
  // compiles and fails here at run time.
  template <class Other>
  Outcome<ResultSet> operator()(const Other&) const {
    return std::unexpected(fmt::format("internal error: {} is not a fused count clause. Please report this query.",
                                       clause_display_name(clause_)));
  }

 private:
  const CypherExecutor& executor_;
  const dir_graph::DirGraph& graph_;
  const ast::Clause& clause_;
};

}  // namespace

Outcome<ResultSet> CypherExecutor::execute_fused_count_clause(const ast::Clause& clause) const {
  return std::visit(CountClauseRun(*this, clause), clause.form);
}

}  // namespace ombrel::graph::languages::cypher::executor
