// COUNT { MATCH ... WHERE ... }: the number of ways the patterns match consistently with the
// outer row. Every pattern is matched once per outer row with the row's nodes bound; several
// patterns are joined row by row, relationships unique within a pattern group.
#include <cstdint>
#include <span>
#include <vector>

#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/match_seeding.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/pattern_rows.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/pattern_run.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using core::pattern_matching::MatchList;
using core::pattern_matching::PatternElement;
using match_clause::UsedEdges;

constexpr std::string_view kCountLabel = "COUNT subquery";
constexpr std::string_view kPatternLabel = "COUNT subquery pattern";
constexpr std::string_view kJoinLabel = "COUNT subquery join";
constexpr std::string_view kWhereLabel = "COUNT subquery WHERE";

std::size_t group_of(std::span<const std::size_t> groups, std::size_t pattern) {
  return pattern < groups.size() ? groups[pattern] : 0;
}

// Whether two relationship-bearing patterns that follow each other (lone nodes skipped) share a
// group, so that the join must keep relationships unique.
bool tracks_unique_relationships(std::span<const ast::Pattern> patterns, std::span<const std::size_t> groups) {
  std::optional<std::size_t> previous;
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (patterns[i].elements.size() < 2) continue;
    const std::size_t group = group_of(groups, i);
    if (previous == group) return true;
    previous = group;
  }
  return false;
}

// The matches of one pattern for the outer row, under one match past an explicit budget or
// under the ceiling without one.
Outcome<MatchList> execute_count_pattern(const CypherExecutor& executor, std::span<const PatternElement> pattern,
                                         const ResultRow& row) {
  std::vector<PatternElement> resolved;
  if (match_clause::refers_to_row(pattern)) {
    resolved = match_clause::resolve_pattern_vars(executor, pattern, row);
    pattern = resolved;
  }
  const auto seeded = match_clause::seed_prebound_pattern_vars(pattern, row);
  const std::optional<std::uint64_t> limit = match_clause::budget_capped_limit(executor, std::nullopt);
  auto matches = match_clause::run_pattern(executor, {.elements = pattern,
                                                      .prebound = seeded ? seeded->entries : row.nodes.entries,
                                                      .limit = limit,
                                                      .ceiling_label = kPatternLabel});
  if (!matches) return std::unexpected(std::move(matches.error()));
  if (auto within = executor.budget->check_work(matches->size(), kPatternLabel); !within) {
    return std::unexpected(std::move(within.error()));
  }
  return std::move(*matches);
}

Outcome<std::uint64_t> evaluate_count_single_pattern(const CypherExecutor& executor, const ast::Pattern& pattern,
                                                     const ResultRow& row) {
  auto matches = execute_count_pattern(executor, pattern.elements, row);
  if (!matches) return std::unexpected(std::move(matches.error()));
  std::uint64_t count = 0;
  for (const auto& match : *matches) count += match_clause::bindings_compatible(row, match.bindings) ? 1 : 0;
  return count;
}

// The join of the patterns, one pattern at a time over the rows joined so far. The last
// pattern may be counted instead of joined when nobody reads the rows it would make.
class CountJoin {
 public:
  CountJoin(const CypherExecutor& executor, const ast::Expression::CountSubquery& subquery, const ResultRow& row)
      : executor_(executor), subquery_(subquery), outer_(row),
        unique_(tracks_unique_relationships(subquery.patterns, subquery.pattern_groups)) {
    rows_.push_back(row);
    if (unique_) used_.emplace_back();
  }

  // The rows joined over every pattern.
  Outcome<std::vector<ResultRow>> rows() && {
    for (std::size_t i = 0; i < subquery_.patterns.size() && !rows_.empty(); ++i) {
      if (auto joined = join(i, false); !joined) return std::unexpected(std::move(joined.error()));
    }
    return std::move(rows_);
  }

  // The number of those rows, the last pattern counted rather than joined.
  Outcome<std::uint64_t> count() && {
    const std::size_t last = subquery_.patterns.size() - 1;
    for (std::size_t i = 0; i < last && !rows_.empty(); ++i) {
      if (auto joined = join(i, false); !joined) return std::unexpected(std::move(joined.error()));
    }
    if (rows_.empty()) return 0;
    return join(last, true);
  }

 private:
  // Joins pattern `i` into the rows (or only counts the pairs when `count_only`); gives the
  // number of joined pairs.
  Outcome<std::uint64_t> join(std::size_t i, bool count_only) {
    const std::size_t group = group_of(subquery_.pattern_groups, i);
    if (unique_ && i > 0 && group != group_of(subquery_.pattern_groups, i - 1)) {
      for (UsedEdges& used : used_) used.clear();
    }
    auto matches = execute_count_pattern(executor_, subquery_.patterns[i].elements, outer_);
    if (!matches) return std::unexpected(std::move(matches.error()));
    std::vector<ResultRow> rows;
    std::vector<UsedEdges> used;
    std::uint64_t joined = 0;
    for (std::size_t r = 0; r < rows_.size(); ++r) {
      const UsedEdges* held = unique_ ? &used_[r] : nullptr;
      for (auto& kept : match_clause::filter_matches(*matches, rows_[r], unique_, held)) {
        if (auto room = executor_.budget->reserve_rows(joined, 1, kJoinLabel); !room) {
          return std::unexpected(std::move(room.error()));
        }
        ++joined;
        if (count_only) continue;
        rows.push_back(rows_[r]);
        match_clause::merge_match_into_row(rows.back(), *kept.match, executor_.graph);
        if (unique_) used.push_back(std::move(kept.used));
      }
    }
    if (!count_only) {
      rows_ = std::move(rows);
      used_ = std::move(used);
    }
    return joined;
  }

  const CypherExecutor& executor_;
  const ast::Expression::CountSubquery& subquery_;
  const ResultRow& outer_;
  bool unique_;
  std::vector<ResultRow> rows_;
  std::vector<UsedEdges> used_;  // beside rows_ while unique_
};

Outcome<std::uint64_t> count_filtered_rows(const CypherExecutor& executor, std::span<const ResultRow> rows,
                                           const ast::Predicate& where) {
  std::uint64_t count = 0;
  for (const ResultRow& row : rows) {
    auto truth = executor.evaluate_predicate_tristate(where, row);
    if (!truth) return std::unexpected(std::move(truth.error()));
    if (*truth != datatypes::Truth::True) continue;
    if (auto room = executor.budget->reserve_rows(count, 1, kWhereLabel); !room) {
      return std::unexpected(std::move(room.error()));
    }
    ++count;
  }
  return count;
}

Outcome<std::uint64_t> count_of(const CypherExecutor& executor, const ast::Expression::CountSubquery& subquery,
                                const ResultRow& row) {
  if (subquery.patterns.empty()) return 0;
  if (!subquery.where_clause) {
    if (subquery.patterns.size() == 1) return evaluate_count_single_pattern(executor, subquery.patterns.front(), row);
    return CountJoin(executor, subquery, row).count();
  }
  auto rows = CountJoin(executor, subquery, row).rows();
  if (!rows) return std::unexpected(std::move(rows.error()));
  return count_filtered_rows(executor, *rows, **subquery.where_clause);
}

}  // namespace

Outcome<datatypes::Value> CypherExecutor::evaluate_count_subquery(const ast::Expression::CountSubquery& subquery,
                                                                  const ResultRow& row) const {
  auto count = count_of(*this, subquery, row);
  if (!count) return std::unexpected(std::move(count.error()));
  if (auto within = budget->check_rows(*count, kCountLabel); !within) return std::unexpected(std::move(within.error()));
  return datatypes::Value::int64(static_cast<std::int64_t>(*count));
}

}  // namespace ombrel::graph::languages::cypher::executor
