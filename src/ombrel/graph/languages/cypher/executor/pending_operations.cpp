// The retrieval shortcuts that this build does not have yet: each declines, and the clauses then
// run the ordinary way. Each definition leaves this file when its shortcut is built.
#include "ombrel/graph/languages/cypher/executor/executor.hpp"

namespace ombrel::graph::languages::cypher::executor {

// Answers with an empty optional rather than an error, whatever the clause holds, so a caller must
// treat none as an ordinary outcome.
Outcome<std::optional<RetrievalPopulation>> CypherExecutor::plain_retrieval_population(const ast::MatchClause&) const {
  return std::nullopt;
}

// Neither the expression nor the row is evaluated here, so this call cannot raise an evaluation
// error of its own.
Outcome<std::optional<ConstantVectorArgs>> CypherExecutor::constant_vector_args(const ast::Expression&,
                                                                                const ResultRow&) const {
  return std::nullopt;
}

// Takes by reference the same two types that the functions above wrap in optionals, so a caller
// needs a present value of each before it can call this. An empty optional means no result set was
// produced, which differs from a result set with zero rows.
Outcome<std::optional<ResultSet>> CypherExecutor::try_exact_vector_entry(const ConstantVectorArgs&,
                                                                         const ast::Expression&, std::uint64_t,
                                                                         const RetrievalPopulation&,
                                                                         std::span<const ast::ReturnItem>,
                                                                         std::uint64_t) const {
  return std::nullopt;
}

// The diagnostics argument is an output reference and is left as the caller set it, so declining
// does not disturb what it already holds.
Outcome<std::optional<ResultSet>> CypherExecutor::try_hnsw_fused_top_k(const ast::Expression&, bool, std::uint64_t,
                                                                       std::optional<RetrievalDiagnostics>&,
                                                                       const RetrievalPopulation&,
                                                                       std::span<const ast::ReturnItem>,
                                                                       std::uint64_t) const {
  return std::nullopt;
}

// Declines in the same form as the vector variant and likewise leaves the diagnostics untouched.
Outcome<std::optional<ResultSet>> CypherExecutor::try_text_index_fused_top_k(const ast::Expression&, bool,
                                                                             std::uint64_t,
                                                                             std::optional<RetrievalDiagnostics>&,
                                                                             const RetrievalPopulation&,
                                                                             std::span<const ast::ReturnItem>,
                                                                             std::uint64_t) const {
  return std::nullopt;
}

// None means that the expressions name no policy, and it is the answer for an empty span too.
Outcome<std::optional<std::string>> CypherExecutor::requested_retrieval_policy(
    std::span<const ast::Expression>) const {
  return std::nullopt;
}

}  // namespace ombrel::graph::languages::cypher::executor
