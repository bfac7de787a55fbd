// The clause loop's streaming road for an aggregating RETURN or WITH: the rows go through the
// one-pass grouped aggregation, and through the bounded top-k when ORDER BY and a literal
// LIMIT follow, instead of being grouped by the general aggregation. A leading MATCH of
// patterns that share no variable feeds it its product a row at a time, or folds it without
// the walk when the aggregates allow (folded_product.hpp).
#include "ombrel/graph/languages/cypher/executor/aggregation/streaming_aggregation.hpp"

#include <algorithm>
#include <atomic>
#include <utility>
#include <variant>

#include "ombrel/graph/languages/cypher/executor/aggregation/folded_product.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/match_clause/product_stream.hpp"
#include "ombrel/graph/languages/cypher/executor/return_clause/return_clause.hpp"
#include "ombrel/graph/languages/cypher/executor/return_clause/variable_scope.hpp"
#include "ombrel/graph/languages/cypher/executor/stream/aggregate.hpp"
#include "ombrel/graph/languages/cypher/executor/stream/heap_top_k.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using stream::RowPull;
using stream::RowStream;

std::atomic<std::uint64_t> served_count{0};

// The items, flags and WITH filter of the clause the path may serve.
struct StreamedProjection {
  stream::aggregate::AggregationClause clause;
  const ast::Predicate* where = nullptr;  // a WITH's filter, applied to the groups
};

// A RETURN without HAVING or a WITH; nothing for any other clause.
std::optional<StreamedProjection> streamed_projection(const ast::Clause& clause) {
  if (const auto* ret = std::get_if<ast::ReturnClause>(&clause.form)) {
    if (ret->having) return std::nullopt;
    return StreamedProjection{{ret->items, ret->distinct, ret->group_limit_hint}, nullptr};
  }
  if (const auto* with = std::get_if<ast::WithClause>(&clause.form)) {
    return StreamedProjection{{with->items, with->distinct, with->group_limit_hint},
                              with->where_clause ? &with->where_clause->predicate : nullptr};
  }
  return std::nullopt;
}

// The ORDER BY right after `position` and the count of the LIMIT after it, when that count
// is a non-negative integer literal.
struct FollowingTopK {
  std::span<const ast::OrderItem> order_items;
  std::uint64_t k = 0;
};
std::optional<FollowingTopK> top_k_after(std::span<const ast::Clause> clauses, std::size_t position) {
  if (position + 2 >= clauses.size()) return std::nullopt;
  const auto* order = std::get_if<ast::OrderByClause>(&clauses[position + 1].form);
  const auto* limit = std::get_if<ast::LimitClause>(&clauses[position + 2].form);
  if (order == nullptr || limit == nullptr) return std::nullopt;
  const auto* literal = std::get_if<ast::Expression::Literal>(&limit->count.kind);
  if (literal == nullptr || !literal->value.is(datatypes::Kind::Int64) || literal->value.as_int64() < 0) {
    return std::nullopt;
  }
  return FollowingTopK{order->items, static_cast<std::uint64_t>(literal->value.as_int64())};
}

// What the aggregation of one clause folds: the query, the clause's place and its items.
struct StreamedClause {
  const ast::CypherQuery& query;
  std::size_t position;
  const StreamedProjection& projection;
  const stream::aggregate::ItemSplit& split;
};

// `groups`, the rows the aggregation of the clause gives, through the top-k of an ORDER BY and
// LIMIT that follow it (marked done), then the WITH's filter.
Outcome<ResultSet> finish_groups(const CypherExecutor& executor, const StreamedClause& streamed, RowStream groups,
                                 std::vector<bool>& done) {
  const StreamedProjection& projection = streamed.projection;
  // A WITH's filter must judge every group before a cut, so the top-k then runs as clauses.
  const std::size_t position = streamed.position;
  const auto top_k = projection.where == nullptr ? top_k_after(streamed.query.clauses, position) : std::nullopt;
  if (top_k) {
    auto cut = stream::heap_top_k::apply(executor, std::move(groups), top_k->order_items, top_k->k);
    if (!cut) return std::unexpected(std::move(cut.error()));
    groups = std::move(*cut);
    done[position + 1] = true;
    done[position + 2] = true;
  }
  auto drained = groups.drain();
  if (!drained) return std::unexpected(std::move(drained.error()));
  ResultSet set{.rows = std::move(*drained), .columns = item_column_names(projection.clause.items), .lazy_return = {}};
  if (std::holds_alternative<ast::WithClause>(streamed.query.clauses[position].form)) {
    return_clause::end_unprojected_scope(projection.clause.items, set.rows);
  }
  if (projection.where != nullptr) {
    auto kept = executor.execute_where(*projection.where, std::move(set));
    if (!kept) return std::unexpected(std::move(kept.error()));
    set = std::move(*kept);
  }
  served_count.fetch_add(1, std::memory_order_relaxed);
  return set;
}

// The groups of `rows` under the clause, by the one-pass aggregation.
Outcome<RowStream> grouped(const CypherExecutor& executor, const StreamedClause& streamed, RowStream rows) {
  const auto& split = streamed.split;
  return stream::aggregate::apply(executor, std::move(rows), streamed.projection.clause, split.key_items,
                                  split.agg_items, split.specs);
}

// The groups of `rows` under the clause, finished as finish_groups finishes them.
Outcome<ResultSet> aggregate_stream(const CypherExecutor& executor, const StreamedClause& streamed, RowStream rows,
                                    std::vector<bool>& done) {
  auto groups = grouped(executor, streamed, std::move(rows));
  if (!groups) return std::unexpected(std::move(groups.error()));
  return finish_groups(executor, streamed, std::move(*groups), done);
}

// The rows of `input` on which `predicate` holds, judged a batch at a time so that no more
// than one batch is held.
RowStream filtered(const CypherExecutor& executor, const ast::Predicate& predicate, RowStream input) {
  constexpr std::size_t kBatch = 1024;
  std::vector<std::string> columns = input.columns();
  auto pull = [&executor, &predicate, input = std::move(input), kept = std::vector<ResultRow>{}, at = std::size_t{0},
               spent = false]() mutable -> RowPull {
    while (at == kept.size()) {
      if (spent) return std::nullopt;
      ResultSet batch{.rows = {}, .columns = input.columns(), .lazy_return = {}};
      while (batch.rows.size() < kBatch) {
        RowPull next = input.next();
        if (!next) return std::unexpected(std::move(next.error()));
        if (!*next) {
          spent = true;
          break;
        }
        batch.rows.push_back(std::move(**next));
      }
      auto judged = executor.execute_where(predicate, std::move(batch));
      if (!judged) return std::unexpected(std::move(judged.error()));
      kept = std::move(judged->rows);
      at = 0;
    }
    return std::move(kept[at++]);
  };
  return RowStream(std::move(columns), std::move(pull));
}

// The groups of the clause over the product of `sides`, the patterns of `match`, whose rows
// `where` (may be null) filters: folded without walking the product when the clause allows
// it, else aggregated over the product's rows a row at a time.
Outcome<RowStream> product_groups(const CypherExecutor& executor, const StreamedClause& streamed,
                                  const ast::MatchClause& match, const ast::Predicate* where,
                                  match_clause::ProductSides sides) {
  if (where == nullptr) {
    auto folded =
        aggregation::folded_product_row(executor, match, sides, streamed.projection.clause, streamed.split);
    if (!folded) return std::unexpected(std::move(folded.error()));
    if (*folded) {
      std::vector<ResultRow> rows;
      rows.push_back(std::move(**folded));
      return RowStream::from_vec(std::move(rows), item_column_names(streamed.projection.clause.items));
    }
  }
  RowStream rows = match_clause::product_stream(executor, std::move(sides));
  if (where != nullptr) rows = filtered(executor, *where, std::move(rows));
  return grouped(executor, streamed, std::move(rows));
}

}  // namespace

std::uint64_t streaming_aggregations_served() { return served_count.load(std::memory_order_relaxed); }

Outcome<std::optional<ResultSet>> CypherExecutor::try_streaming_aggregation(const ast::CypherQuery& query,
                                                                            std::size_t position, ResultSet& input,
                                                                            std::vector<bool>& done) const {
  const auto projection = streamed_projection(query.clauses[position]);
  if (!projection) return std::nullopt;
  const auto split = stream::aggregate::split_items(projection->clause.items);
  if (!split) return std::nullopt;
  auto set = aggregate_stream(*this, {query, position, *projection, *split},
                              RowStream::from_vec(std::move(input.rows), input.columns), done);
  if (!set) return std::unexpected(std::move(set.error()));
  return std::move(*set);
}

Outcome<std::optional<ResultSet>> aggregate_match_product(const CypherExecutor& executor,
                                                          const ast::CypherQuery& query, std::vector<bool>& done) {
  const auto* match = std::get_if<ast::MatchClause>(&query.clauses[0].form);
  if (match == nullptr || query.profile) return std::nullopt;
  const auto* where = query.clauses.size() > 1 ? std::get_if<ast::WhereClause>(&query.clauses[1].form) : nullptr;
  const std::size_t position = where != nullptr ? 2 : 1;
  if (position >= query.clauses.size()) return std::nullopt;
  const auto projection = streamed_projection(query.clauses[position]);
  if (!projection) return std::nullopt;
  const auto split = stream::aggregate::split_items(projection->clause.items);
  if (!split) return std::nullopt;
  auto sides = match_clause::product_sides(executor, *match);
  if (!sides) return std::unexpected(std::move(sides.error()));
  if (!*sides) return std::nullopt;
  const StreamedClause streamed{query, position, *projection, *split};
  auto groups = product_groups(executor, streamed, *match, where != nullptr ? &where->predicate : nullptr,
                               std::move(**sides));
  if (!groups) return std::unexpected(std::move(groups.error()));
  auto set = finish_groups(executor, streamed, std::move(*groups), done);
  if (!set) return std::unexpected(std::move(set.error()));
  std::fill(done.begin(), done.begin() + static_cast<std::ptrdiff_t>(position) + 1, true);
  return std::move(*set);
}

}  // namespace ombrel::graph::languages::cypher::executor
