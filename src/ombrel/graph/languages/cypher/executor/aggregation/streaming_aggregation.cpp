// The clause loop's streaming road for an aggregating RETURN or WITH: the rows go through the
// one-pass grouped aggregation, and through the bounded top-k when ORDER BY and a literal
// LIMIT follow, instead of being grouped by the general aggregation.
#include <atomic>
#include <utility>
#include <variant>

#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/return_clause/return_clause.hpp"
#include "ombrel/graph/languages/cypher/executor/return_clause/variable_scope.hpp"
#include "ombrel/graph/languages/cypher/executor/stream/aggregate.hpp"
#include "ombrel/graph/languages/cypher/executor/stream/heap_top_k.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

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

}  // namespace

std::uint64_t streaming_aggregations_served() { return served_count.load(std::memory_order_relaxed); }

Outcome<std::optional<ResultSet>> CypherExecutor::try_streaming_aggregation(const ast::CypherQuery& query,
                                                                            std::size_t position, ResultSet& input,
                                                                            std::vector<bool>& done) const {
  const auto projection = streamed_projection(query.clauses[position]);
  if (!projection) return std::nullopt;
  const auto split = stream::aggregate::split_items(projection->clause.items);
  if (!split) return std::nullopt;
  auto stream = stream::aggregate::apply(*this, RowStream::from_vec(std::move(input.rows), input.columns),
                                         projection->clause, split->key_items, split->agg_items, split->specs);
  if (!stream) return std::unexpected(std::move(stream.error()));
  // A WITH's filter must judge every group before a cut, so the top-k then runs as clauses.
  const auto top_k = projection->where == nullptr ? top_k_after(query.clauses, position) : std::nullopt;
  if (top_k) {
    stream = stream::heap_top_k::apply(*this, std::move(*stream), top_k->order_items, top_k->k);
    if (!stream) return std::unexpected(std::move(stream.error()));
    done[position + 1] = true;
    done[position + 2] = true;
  }
  auto rows = stream->drain();
  if (!rows) return std::unexpected(std::move(rows.error()));
  ResultSet set{.rows = std::move(*rows), .columns = item_column_names(projection->clause.items), .lazy_return = {}};
  if (std::holds_alternative<ast::WithClause>(query.clauses[position].form)) {
    return_clause::end_unprojected_scope(projection->clause.items, set.rows);
  }
  if (projection->where != nullptr) {
    auto filtered = execute_where(*projection->where, std::move(set));
    if (!filtered) return std::unexpected(std::move(filtered.error()));
    set = std::move(*filtered);
  }
  served_count.fetch_add(1, std::memory_order_relaxed);
  return set;
}

}  // namespace ombrel::graph::languages::cypher::executor
