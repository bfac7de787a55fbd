// The dedicated filters of WHERE, tried in a fixed order on the folded predicate: containment,
// then distance, then vector score; the first one found filters the rows.
#include "ombrel/graph/languages/cypher/executor/where_clause/pushdown_filters.hpp"

namespace ombrel::graph::languages::cypher::executor {

Outcome<std::optional<const ast::Predicate*>> CypherExecutor::apply_pushdown_filter(const ast::Predicate& folded,
                                                                                    std::vector<ResultRow>& rows) const {
  if (const auto contains = where_clause::try_extract_contains_filter(folded)) {
    where_clause::retain_contains_rows(*this, rows, *contains);
    return contains->residual;
  }
  if (const auto distance = where_clause::try_extract_distance_filter(folded)) {
    where_clause::retain_distance_rows(*this, rows, *distance);
    return distance->residual;
  }
  if (const auto score = where_clause::try_extract_vector_score_filter(*this, folded)) {
    std::optional<std::string> error;
    where_clause::retain_vector_score_rows(*this, rows, *score, error);
    if (error) return std::unexpected(std::move(*error));
    return score->residual;
  }
  return std::nullopt;
}

}  // namespace ombrel::graph::languages::cypher::executor
