#include "ombrel/graph/languages/cypher/executor/write/merge.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/write/identity_fields.hpp"
#include "ombrel/graph/storage/backend/node_ref_resolver.hpp"
#include "ombrel/graph/languages/cypher/executor/periodic_interrupt.hpp"
#include "ombrel/graph/languages/cypher/executor/write/create.hpp"
#include "ombrel/graph/languages/cypher/executor/write/merge_node_index.hpp"
#include "ombrel/graph/languages/cypher/executor/write/set_clause.hpp"

namespace ombrel::graph::languages::cypher::executor::write {
namespace {

using datatypes::Value;
using dir_graph::DirGraph;
using Check = std::expected<void, std::string>;

// What every row of one MERGE clause is matched, created and updated with.
struct MergeRun {
  DirGraph& graph;
  const CypherExecutor& executor;
  const ast::MergeClause& clause;
  MutationStats& stats;
  const InterruptContext& interrupt;
  MergeNodeIndex* index;  // may be null: the lookups no stored index serves scan the type
  MergeCreation& creation;
};

// The properties of one element, with the aliases of its type when it is a node.
std::pair<const ast::PropertyList&, std::optional<IdentityAliases>> element_properties(
    const DirGraph& graph, const ast::CreateElement& element) {
  if (const auto* node = std::get_if<ast::CreateNodePattern>(&element.kind)) {
    const std::string_view type = node->label ? std::string_view(*node->label) : "Node";
    return {node->properties, IdentityAliases::for_type(*graph.id_field_aliases, *graph.title_field_aliases, type)};
  }
  return {std::get<ast::CreateEdgePattern>(element.kind).properties, std::nullopt};
}

// A clause of this many rows or more looks its nodes up in a transient index.
constexpr std::size_t kIndexedMergeRows = 16;

// Whether a SET item may change what the pattern's nodes are matched on: a label, a whole
// map, an identity field, or a property the pattern names (as written or as its type's alias
// for the id or title). The transient index keys those, so it is kept only when no item does.
bool may_change_keys(const DirGraph& graph, const ast::CreatePattern& pattern, const ast::SetItem& item) {
  const auto* set = std::get_if<ast::SetItem::Property>(&item.kind);
  if (set == nullptr) return true;
  for (const ast::CreateElement& element : pattern.elements) {
    const auto [properties, aliases] = element_properties(graph, element);
    if (!aliases) continue;
    const std::string_view canonical = aliases->canonical_name(set->property);
    if (canonical == "id" || canonical == "title" || set->property == "name") return true;
    for (const auto& [name, expression] : properties) {
      if (name == set->property || aliases->canonical_name(name) == canonical) return true;
    }
  }
  return false;
}

bool keeps_index(const DirGraph& graph, const ast::MergeClause& clause, std::size_t rows) {
  if (rows < kIndexedMergeRows) return false;
  for (const auto* items : {&clause.on_create, &clause.on_match}) {
    if (!*items) continue;
    for (const ast::SetItem& item : **items) {
      if (may_change_keys(graph, clause.pattern, item)) return false;
    }
  }
  return true;
}

// A node's id must not be null as written; every other property must not be null once its node
// references are resolved, so a reference to a vanished node counts as null.
Check refuse_null_properties(const DirGraph& graph, const CypherExecutor& executor, const ast::CreatePattern& pattern,
                             const ResultRow& row) {
  for (const ast::CreateElement& element : pattern.elements) {
    const auto [properties, aliases] = element_properties(graph, element);
    for (const auto& [name, expression] : properties) {
      auto value = executor.evaluate_expression(expression, row);
      if (!value) return std::unexpected(std::move(value.error()));
      if (!aliases || aliases->canonical_name(name) != "id") storage::backend::snapshot_property_values(graph.backend, *value);
      if (value->is_null()) return std::unexpected(fmt::format("MERGE cannot use null for property '{}'", name));
    }
  }
  return {};
}

void bind_match(ResultRow& row, MergeMatch match) {
  for (auto& [name, node] : match.nodes.entries) row.nodes.insert(name, node);
  for (auto& [name, edge] : match.relationships.entries) row.relationships.insert(name, edge);
}

// The ON CREATE or ON MATCH items through SET, on the merged row alone; SET leaves it as it is.
Check run_set_items(MergeRun& run, const std::vector<ast::SetItem>& items, const ResultRow& row) {
  return execute_set(run.graph, items, std::span(&row, 1), run.executor.params, run.stats, run.interrupt,
                     run.executor.budget);
}

// The row once per match, each with that match bound and the ON MATCH items run on it; or,
// with no match, the row with the pattern created on it and the ON CREATE items run.
std::expected<std::vector<ResultRow>, std::string> merge_row(MergeRun& run, ResultRow row) {
  const ast::CreatePattern& pattern = run.clause.pattern;
  if (auto refused = refuse_null_properties(run.graph, run.executor, pattern, row); !refused) {
    return std::unexpected(std::move(refused.error()));
  }
  auto matches = try_match_merge_pattern(run.graph, run.executor, pattern, row, run.index);
  if (!matches) return std::unexpected(std::move(matches.error()));
  std::vector<ResultRow> merged;
  if (matches->empty()) {
    if (auto created = run.creation.create_on(row); !created) return std::unexpected(std::move(created.error()));
    if (run.clause.on_create) {
      if (auto set = run_set_items(run, *run.clause.on_create, row); !set) return std::unexpected(set.error());
    }
    merged.push_back(std::move(row));
    return merged;
  }
  merged.reserve(matches->size());
  for (MergeMatch& match : *matches) {
    ResultRow& bound = merged.emplace_back(row);
    bind_match(bound, std::move(match));
    if (run.clause.on_match) {
      if (auto set = run_set_items(run, *run.clause.on_match, bound); !set) return std::unexpected(set.error());
    }
  }
  return merged;
}

}  // namespace

std::expected<ResultSet, std::string> execute_merge(DirGraph& graph, const ast::MergeClause& clause, ResultSet rows,
                                                    const param::QueryValueMap& params, MutationStats& stats,
                                                    const InterruptContext& interrupt,
                                                    const std::shared_ptr<budget::ExecutionBudget>& budget) {
  const auto executor = CypherExecutor::with_params(graph, params, std::nullopt, budget);
  std::optional<MergeNodeIndex> index;
  if (keeps_index(graph, clause, rows.rows.size())) index.emplace();
  MergeCreation creation(graph, clause.pattern, executor, stats);
  MergeRun run{.graph = graph, .executor = executor, .clause = clause, .stats = stats, .interrupt = interrupt,
               .index = index ? &*index : nullptr, .creation = creation};
  std::vector<ResultRow> output;
  output.reserve(rows.rows.size());
  for (std::size_t i = 0; i < rows.rows.size(); ++i) {
    if (auto running = check_interrupt_periodic(interrupt, i); !running) return std::unexpected(running.error());
    auto merged = merge_row(run, std::move(rows.rows[i]));
    if (!merged) return std::unexpected(std::move(merged.error()));
    std::ranges::move(*merged, std::back_inserter(output));
  }
  rows.rows = std::move(output);
  return rows;
}

}  // namespace ombrel::graph::languages::cypher::executor::write
