#pragma once
#include <cstdint>
#include <span>

#include "ombrel/graph/languages/cypher/executor/executor.hpp"

namespace ombrel::graph::languages::cypher::executor::aggregation {

// The double a walk reaches from `start` when it adds `values` in order, each `run` times in a
// row, and that whole sequence `rounds` times over, one rounded addition at a time: bit for bit
// the walk's sum, made without taking each addition where the additions provably repeat. Fails
// only with an interrupt error.
[[nodiscard]] Outcome<double> repeated_sum(const CypherExecutor& executor, double start,
                                           std::span<const double> values, std::uint64_t run, std::uint64_t rounds);

}  // namespace ombrel::graph::languages::cypher::executor::aggregation
