// The clause operations and loop shortcuts that this build does not have yet. A clause that
// needs one fails with an internal error naming it; a shortcut declines, and the clauses then
// run the ordinary way. Each definition leaves this file when its operation is built.
#include <fmt/format.h>

#include "ombrel/graph/languages/cypher/executor/clause_display.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

std::unexpected<std::string> not_built(std::string_view operation) {
  return std::unexpected(
      fmt::format("internal error: the executor has no operation for {} yet. Please report this query.", operation));
}

}  // namespace

Outcome<bool> CypherExecutor::evaluate_exists_subquery(std::span<const ast::Pattern>, std::span<const std::size_t>,
                                                       const ast::Predicate*, const ResultRow&) const {
  return not_built("EXISTS { }");
}

Outcome<ResultSet> CypherExecutor::execute_pending_fused_clause(const ast::Clause& clause, ResultSet) const {
  return not_built(clause_display_name(clause));
}

Outcome<ResultSet> CypherExecutor::execute_call_subquery(std::span<const std::string>, const ast::CypherQuery&,
                                                         ResultSet, const planner::NameSet&, bool) const {
  return not_built("CALL { }");
}

Outcome<std::optional<RetrievalPopulation>> CypherExecutor::plain_retrieval_population(const ast::MatchClause&) const {
  return std::nullopt;
}

Outcome<std::optional<ConstantVectorArgs>> CypherExecutor::constant_vector_args(const ast::Expression&,
                                                                                const ResultRow&) const {
  return std::nullopt;
}

Outcome<std::optional<ResultSet>> CypherExecutor::try_exact_vector_entry(const ConstantVectorArgs&,
                                                                         const ast::Expression&, std::uint64_t,
                                                                         const RetrievalPopulation&,
                                                                         std::span<const ast::ReturnItem>,
                                                                         std::uint64_t) const {
  return std::nullopt;
}

Outcome<std::optional<ResultSet>> CypherExecutor::try_hnsw_fused_top_k(const ast::Expression&, bool, std::uint64_t,
                                                                       std::optional<RetrievalDiagnostics>&,
                                                                       const RetrievalPopulation&,
                                                                       std::span<const ast::ReturnItem>,
                                                                       std::uint64_t) const {
  return std::nullopt;
}

Outcome<std::optional<ResultSet>> CypherExecutor::try_text_index_fused_top_k(const ast::Expression&, bool,
                                                                             std::uint64_t,
                                                                             std::optional<RetrievalDiagnostics>&,
                                                                             const RetrievalPopulation&,
                                                                             std::span<const ast::ReturnItem>,
                                                                             std::uint64_t) const {
  return std::nullopt;
}

Outcome<std::optional<std::string>> CypherExecutor::requested_retrieval_policy(
    std::span<const ast::Expression>) const {
  return std::nullopt;
}

void CypherExecutor::prefilter_rows_by_index(const ast::Predicate&, std::vector<ResultRow>&) const {}

Outcome<std::optional<const ast::Predicate*>> CypherExecutor::apply_pushdown_filter(const ast::Predicate&,
                                                                                    std::vector<ResultRow>&) const {
  return std::nullopt;
}

}  // namespace ombrel::graph::languages::cypher::executor
