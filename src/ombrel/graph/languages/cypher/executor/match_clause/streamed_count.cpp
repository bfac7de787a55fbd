// A leading MATCH whose RETURN only counts its matches: the matches are counted as the pattern
// engine makes them, so a count of millions of paths holds one anchor's matches at a time
// instead of a row per match.
#include <algorithm>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "ombrel/graph/languages/cypher/ast/reading_clauses.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/expression_text.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/pattern_rows.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/streamed_count.hpp"

namespace ombrel::graph::languages::cypher::executor::match_clause {
namespace {

using core::pattern_matching::PatternElement;
using Expr = ast::Expression;

// Whether every match of the clause's first pattern binds `name`: a node or relationship
// variable of the pattern, or a path the clause names over it.
bool bound_by_every_match(const ast::MatchClause& clause, const std::string& name) {
  const bool names_path = std::ranges::any_of(clause.path_assignments, [&](const ast::PathAssignment& path) {
    return path.variable == name && path.pattern_index == 0;
  });
  return names_path || std::ranges::any_of(clause.patterns[0].elements, [&](const PatternElement& element) {
           return std::visit([&](const auto& part) { return part.variable == name; }, element);
         });
}

// count(*), or count(v) of a variable every match binds (so never null): each counts the rows.
bool counts_matches(const ast::MatchClause& clause, const ast::ReturnItem& item) {
  const auto* call = std::get_if<Expr::FunctionCall>(&item.expression.kind);
  if (call == nullptr || call->name != "count" || call->distinct || call->args.size() != 1) return false;
  const Expr& argument = call->args[0];
  if (std::holds_alternative<Expr::Star>(argument.kind)) return true;
  const auto* variable = std::get_if<Expr::Variable>(&argument.kind);
  return variable != nullptr && bound_by_every_match(clause, variable->name);
}

// A one-pattern MATCH whose every match becomes a row (no hint drops or limits them, no named
// shortest path, no work budget weighs them) and a RETURN of such counts alone.
bool serves(const CypherExecutor& executor, const ast::MatchClause& match, const ast::ReturnClause& ret) {
  if (match.patterns.size() != 1 || match.limit_hint || match.distinct_node_hint) return false;
  if (std::ranges::any_of(match.path_assignments, &ast::PathAssignment::is_shortest_path)) return false;
  if (executor.budget->max_work_units() || ret.distinct || ret.having || ret.items.empty()) return false;
  return std::ranges::all_of(ret.items, [&](const ast::ReturnItem& item) { return counts_matches(match, item); });
}

}  // namespace

std::expected<std::optional<ResultSet>, std::string> streamed_match_count(const CypherExecutor& executor,
                                                                         const ast::MatchClause& match,
                                                                         const ast::ReturnClause& ret) {
  if (!serves(executor, match, ret)) return std::nullopt;
  std::vector<std::string> columns;
  for (const ast::ReturnItem& item : ret.items) columns.push_back(return_item_column_name(item));
  // Repeated columns are refused or renamed by the RETURN itself.
  if (std::ranges::any_of(columns, [&](const std::string& column) { return std::ranges::count(columns, column) > 1; })) {
    return std::nullopt;
  }
  auto counted = first_pattern_match_count(executor, match, match.patterns[0].elements);
  if (!counted) return std::unexpected(std::move(counted.error()));
  const auto count =
      static_cast<std::int64_t>(std::min<std::uint64_t>(*counted, std::numeric_limits<std::int64_t>::max()));
  ResultSet set{{ResultRow{}}, columns, std::nullopt};
  for (const std::string& column : columns) set.rows.front().projected.insert(column, datatypes::Value::int64(count));
  return set;
}

}  // namespace ombrel::graph::languages::cypher::executor::match_clause
