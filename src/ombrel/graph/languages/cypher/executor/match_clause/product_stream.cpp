/*
 * Runs a MATCH of several patterns that share no variable as separate one-pattern matches and
 * combines their rows lazily. product_sides turns down clauses that do not qualify and otherwise
 * holds the rows of each pattern in full. product_stream takes those sides over and builds one
 * combined row a pull, stepping an odometer that keeps one row index a side. Memory thus grows
 * with the sum of the sides, not their product: three sides of 1,000 rows are 3,000 rows held for
 * a billion combinations.
 */
#include "ombrel/graph/languages/cypher/executor/match_clause/product_stream.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "ombrel/graph/languages/cypher/ast/reading_clauses.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/match_execution/match_run.hpp"

namespace ombrel::graph::languages::cypher::executor::match_clause {
namespace {

using core::pattern_matching::PatternElement;

const std::optional<std::string>& variable_of(const PatternElement& element) {
  return std::visit([](const auto& part) -> const std::optional<std::string>& { return part.variable; }, element);
}

bool pattern_binds(const ast::Pattern& pattern, const std::string& name) {
  return std::ranges::any_of(pattern.elements, [&](const PatternElement& e) { return variable_of(e) == name; });
}

bool streams_product(const ast::MatchClause& match) {
  if (match.patterns.size() < 2 || !match.path_assignments.empty() || !match.node_anchors.empty()) return false;
  if (match.limit_hint || match.distinct_node_hint || match_execution::tracks_unique_edges(match)) return false;
  return patterns_disjoint(match);
}

template <class T>
void append_bindings(Bindings<T>& into, const Bindings<T>& from) {
  // Entries are appended with no look for a name already bound, so the two rows must bind
  // different variables; patterns_disjoint ensures that for the sides product_sides makes.
  into.entries.insert(into.entries.end(), from.entries.begin(), from.entries.end());
}

// The combination the odometer `at` points at: one row of each side, the first side's first.
ResultRow combination_row(const std::vector<std::vector<ResultRow>>& sides, const std::vector<std::size_t>& at) {
  ResultRow row = sides[0][at[0]];
  for (std::size_t s = 1; s < sides.size(); ++s) {
    const ResultRow& part = sides[s][at[s]];
    append_bindings(row.nodes, part.nodes);
    append_bindings(row.relationships, part.relationships);
    append_bindings(row.paths, part.paths);
    append_bindings(row.projected, part.projected);
  }
  return row;
}

// Moves the odometer one step, the last side fastest; false once every combination was made.
bool next_combination(const std::vector<std::vector<ResultRow>>& sides, std::vector<std::size_t>& at) {
  // With sides of 2 and 3 rows, `at` goes {0,0}, {0,1}, {0,2}, {1,0}, {1,1}, {1,2}; the next step
  // wraps both places to 0 and falls out of the loop.
  for (std::size_t s = sides.size(); s-- > 0;) {
    if (++at[s] < sides[s].size()) return true;
    at[s] = 0;
  }
  return false;
}

}  // namespace

bool patterns_disjoint(const ast::MatchClause& clause) {
  // Each pattern is held against the earlier ones only, which covers every pair once. A variable
  // repeated within one pattern does not count as shared.
  for (std::size_t p = 1; p < clause.patterns.size(); ++p) {
    for (const PatternElement& element : clause.patterns[p].elements) {
      const auto& variable = variable_of(element);
      if (!variable) continue;
      for (std::size_t q = 0; q < p; ++q) {
        if (pattern_binds(clause.patterns[q], *variable)) return false;
      }
    }
  }
  return true;
}

std::optional<std::size_t> binding_pattern(const ast::MatchClause& clause, const std::string& name) {
  for (std::size_t p = 0; p < clause.patterns.size(); ++p) {
    if (pattern_binds(clause.patterns[p], name)) return p;
  }
  return std::nullopt;
}

std::expected<std::optional<ProductSides>, std::string> product_sides(const CypherExecutor& executor,
                                                                    const ast::MatchClause& match) {
  if (!streams_product(match)) return std::nullopt;
  ProductSides sides;
  for (const ast::Pattern& pattern : match.patterns) {
    ast::MatchClause side;
    side.patterns.push_back(pattern);
    auto rows = executor.execute_match(side, ResultSet{}, nullptr);
    if (!rows) return std::unexpected(std::move(rows.error()));
    sides.push_back(std::move(rows->rows));
  }
  return sides;
}

stream::RowStream product_stream(const CypherExecutor& executor, ProductSides sides) {
  // Read before `sides` is moved into the closure. One empty side empties the product, and
  // combination_row would otherwise index a row that is not there. `sides` itself must hold at
  // least one side.
  const bool empty = std::ranges::any_of(sides, [](const std::vector<ResultRow>& side) { return side.empty(); });
  std::vector<std::size_t> at(sides.size(), 0);
  auto pull = [&executor, sides = std::move(sides), at = std::move(at), done = empty,
               made = std::uint64_t{0}]() mutable -> stream::RowPull {
    if (done) return std::nullopt;
    if (auto stop = executor.check_interrupt_periodic(made++); !stop) return std::unexpected(std::move(stop.error()));
    ResultRow row = combination_row(sides, at);
    // Stepping after the row is built sets `done` along with the last combination, so the pull
    // after it ends the stream.
    done = !next_combination(sides, at);
    return row;
  };
  return stream::RowStream({}, std::move(pull));
}

}  // namespace ombrel::graph::languages::cypher::executor::match_clause
