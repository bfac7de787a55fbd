// A leading MATCH whose RETURN only counts its matches: the matches are counted as the pattern
// engine makes them, so a count of millions of paths holds one anchor's matches at a time
// instead of a row per match. Patterns that share no variable multiply their counts, so a
// count over a cartesian product never makes the product.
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
#include "ombrel/graph/languages/cypher/executor/match_clause/product_stream.hpp"
#include "ombrel/graph/languages/cypher/executor/match_execution/match_run.hpp"

namespace ombrel::graph::languages::cypher::executor::match_clause {
namespace {

using core::pattern_matching::PatternElement;
using Expr = ast::Expression;

bool binds(const ast::Pattern& pattern, const std::string& name) {
  return std::ranges::any_of(pattern.elements, [&](const PatternElement& element) {
    return std::visit([&](const auto& part) { return part.variable == name; }, element);
  });
}

// Whether every match of the clause binds `name`: a node or relationship variable of one of
// its patterns, or a path the clause names.
bool bound_by_every_match(const ast::MatchClause& clause, const std::string& name) {
  const bool names_path = std::ranges::any_of(clause.path_assignments,
                                              [&](const ast::PathAssignment& path) { return path.variable == name; });
  return names_path || std::ranges::any_of(clause.patterns, [&](const ast::Pattern& p) { return binds(p, name); });
}

// The product of the counts, held at the largest count a result can show.
std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kMost = std::numeric_limits<std::int64_t>::max();
  if (a != 0 && b > kMost / a) return kMost;
  return std::min(a * b, kMost);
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

// A MATCH whose every match becomes a row (no hint drops or limits them, no named shortest
// path, no work budget weighs them, no relationship is kept unique across its patterns, whose
// patterns share no variable) and a RETURN of such counts alone.
bool serves(const CypherExecutor& executor, const ast::MatchClause& match, const ast::ReturnClause& ret) {
  if (match.patterns.empty() || match.limit_hint || match.distinct_node_hint) return false;
  if (match_execution::tracks_unique_edges(match) || !patterns_disjoint(match)) return false;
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
  std::uint64_t product = 1;
  for (const ast::Pattern& pattern : match.patterns) {
    auto counted = first_pattern_match_count(executor, match, pattern.elements);
    if (!counted) return std::unexpected(std::move(counted.error()));
    product = saturating_product(product, *counted);
    if (product == 0) break;
  }
  const auto count = static_cast<std::int64_t>(product);
  ResultSet set{{ResultRow{}}, columns, std::nullopt};
  for (const std::string& column : columns) set.rows.front().projected.insert(column, datatypes::Value::int64(count));
  return set;
}

}  // namespace ombrel::graph::languages::cypher::executor::match_clause
