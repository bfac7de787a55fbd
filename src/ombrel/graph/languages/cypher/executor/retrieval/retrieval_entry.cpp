// The clause loop's retrieval entry: a query that starts with a MATCH of one typed node and a
// fused vector or text top-k over it is served from the embedding or text stores before the
// MATCH builds any row. Any obstacle declines, and both clauses then run the ordinary way.
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/schema/embedding_store.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

// The label of the MATCH's single node; plain_retrieval_population serves only that shape.
std::optional<std::string_view> single_node_type(const ast::MatchClause& match) {
  if (match.patterns.size() != 1 || match.patterns.front().elements.size() != 1) return std::nullopt;
  const auto* node = std::get_if<core::pattern_matching::NodePattern>(&match.patterns.front().elements.front());
  if (node == nullptr || !node->node_type) return std::nullopt;
  return *node->node_type;
}

// The pointer borrows from the clause's own return items, so it is valid only while the clause is.
// An index past the last item gives nullptr, which both entries below treat as a reason to
// decline.
const ast::Expression* score_expression(const ast::ReturnClause& ret, std::uint64_t index) {
  return index < ret.items.size() ? &ret.items[index].expression : nullptr;
}

// There are three outcomes: an error stops the query, an empty optional declines, and a result set
// replaces both clauses. The checks run from cheap to costly, so a clause of the wrong shape is
// turned away before the population is built.
Outcome<std::optional<ResultSet>> vector_entry(const CypherExecutor& executor, const ast::MatchClause& match,
                                               const ast::FusedVectorScoreTopK& top_k) {
  const ast::Expression* score = score_expression(top_k.return_clause, top_k.score_item_index);
  if (!top_k.descending || top_k.limit == 0 || score == nullptr) return std::nullopt;
  auto population = executor.plain_retrieval_population(match);
  if (!population) return std::unexpected(std::move(population.error()));
  const std::optional<std::string_view> node_type = single_node_type(match);
  // The emptiness test has to come before row(0) below, because row() accepts only positions under
  // len().
  if (!*population || !node_type || (*population)->len() == 0) return std::nullopt;
  const ast::Expression folded = executor.fold_constants_expr(*score);
  // Row 0 stands in for the whole population here, since the arguments this call yields are the
  // ones that do not vary by row.
  auto args = executor.constant_vector_args(folded, row_of((*population)->row(0)));
  if (!args) return std::unexpected(std::move(args.error()));
  if (!*args) return std::nullopt;
  const schema::EmbeddingStore* store = executor.graph.embedding_store(*node_type, (*args)->property);
  if (store == nullptr) return std::nullopt;
  const std::span<const ast::ReturnItem> items = top_k.return_clause.items;
  // Exact scoring needs no index, so this branch comes before the backlog test: a store without an
  // index, or a call that asks for exact, is never declined for a lagging one.
  if ((*args)->exact || !store->has_index()) {
    return executor.try_exact_vector_entry(**args, folded, top_k.limit, **population, items, top_k.score_item_index);
  }
  // An index with any backlog against the store's present length is not used, and the clauses run
  // the ordinary way instead.
  if (store->freshness().backlog(store->len()) != 0) return std::nullopt;
  std::optional<RetrievalDiagnostics> diagnostics;
  auto served = executor.try_hnsw_fused_top_k(folded, true, top_k.limit, diagnostics, **population, items,
                                              top_k.score_item_index);
  // Diagnostics are recorded only for a result that was really served. On a decline the general
  // path runs the query, and an entry from here would describe a retrieval that produced nothing.
  if (served && *served && diagnostics) executor.record_retrieval(std::move(*diagnostics));
  return served;
}

Outcome<std::optional<ResultSet>> text_entry(const CypherExecutor& executor, const ast::MatchClause& match,
                                             const ast::FusedTextBm25TopK& top_k) {
  const ast::Expression* score = score_expression(top_k.return_clause, top_k.score_item_index);
  if (top_k.limit == 0 || top_k.sort_keys.size() != 1 || score == nullptr) return std::nullopt;
  const ast::FusedSortKey& key = top_k.sort_keys.front();
  // The one sort key must be the score itself, descending, with nulls first. With the score at
  // item 1, a key on item 0, an ascending key or a nulls-last key each declines.
  if (key.return_item != top_k.score_item_index || key.ascending || key.nulls != ast::NullsPlacement::First) {
    return std::nullopt;
  }
  auto population = executor.plain_retrieval_population(match);
  if (!population) return std::unexpected(std::move(population.error()));
  // No length check is needed as in vector_entry, because try_text_index_fused_top_k declines an
  // empty population before it reads row 0.
  if (!*population) return std::nullopt;
  std::optional<RetrievalDiagnostics> diagnostics;
  return executor.try_text_index_fused_top_k(executor.fold_constants_expr(*score), true, top_k.limit, diagnostics,
                                             **population, top_k.return_clause.items, top_k.score_item_index);
}

}  // namespace

// Only the two fused forms have an entry; a top_k clause of any other form declines at once,
// without looking at the match.
Outcome<std::optional<ResultSet>> CypherExecutor::try_retrieval_entry(const ast::MatchClause& match,
                                                                      const ast::Clause& top_k) const {
  if (const auto* vector = std::get_if<ast::FusedVectorScoreTopK>(&top_k.form)) return vector_entry(*this, match, *vector);
  if (const auto* text = std::get_if<ast::FusedTextBm25TopK>(&top_k.form)) return text_entry(*this, match, *text);
  return std::nullopt;
}

}  // namespace ombrel::graph::languages::cypher::executor
