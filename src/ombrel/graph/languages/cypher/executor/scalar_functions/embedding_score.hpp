#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/retrieval/retrieval.hpp"

// vector_score(node, property, query [, metric] [, options]) and embedding_norm(node,
// property): a node's stored embedding scored against a query vector. The preparation is
// public, for the retrieval paths that rank by vector_score before any row is scored.
namespace ombrel::graph::languages::cypher::executor::scalar_functions {

// The query vector of vector_score as 32-bit floats: a list literal's elements evaluated in
// order, or the argument's value, a List or a text list of numbers. Fails with an element's
// or the argument's evaluation error, a non-numeric element, or a value of another kind.
[[nodiscard]] Outcome<std::vector<float>> extract_float_list(const CypherExecutor& executor,
                                                             const ast::Expression& arg, const ResultRow& row);

// One vector_score call of three to five arguments (the caller has checked the count)
// prepared for nodes of `node_type`: the property, the query vector, the metric given or the
// store's, the scorer and the call's cache key. Fails with an argument's error, the options'
// error, the missing-embedding error or the unknown stored metric.
[[nodiscard]] Outcome<VectorScoreCache> prepare_vector_score(const CypherExecutor& executor,
                                                             std::span<const ast::Expression> args,
                                                             const ResultRow& row, std::string_view node_type);

// The dimension error when a query of `query` floats meets a store of dimension `store`.
[[nodiscard]] Outcome<void> check_vector_score_dimension(std::size_t query, std::size_t store);

// How many vector_score preparations this process has made: a probe for tests of the cache.
std::uint64_t vector_score_preparations();

}  // namespace ombrel::graph::languages::cypher::executor::scalar_functions
