#pragma once
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/graph/algorithms/centrality.hpp"
#include "ombrel/graph/algorithms/community.hpp"
#include "ombrel/graph/languages/cypher/ast/clause.hpp"
#include "ombrel/graph/languages/cypher/executor/helpers.hpp"
#include "ombrel/graph/languages/cypher/executor/result_row.hpp"

namespace ombrel::graph::algorithms {
class NodeSet;
}  // namespace ombrel::graph::algorithms

// The runner of the seven procedures that give one score or one community per node: pagerank,
// betweenness, degree, closeness, louvain, leiden and label_propagation, with their aliases.
// Each run reads the graph within one storage query, on the query's thread, and keeps nothing.
namespace ombrel::graph::languages::cypher::executor {

class CypherExecutor;

// Runs the procedure `name` (normalised) over the graph's live nodes (only the members of
// `scope`, which may be null) under the query's deadline and cancel flag; with `skip_deadline`
// Louvain and Leiden drop the deadline but still stop for the cancel flag. Gives one row per
// node (per node and level for a community run yielding level), none for an empty node list.
// Fails with algorithm_timeout_err() when the algorithm stops, with the row builders' texts,
// with "sample_size must be greater than 0", or, for a name outside the seven,
// "non-centrality procedure routed to centrality dispatcher: " and the name.
[[nodiscard]] std::expected<std::vector<ResultRow>, std::string> execute_centrality_procedure(
    const CypherExecutor& executor, std::string_view name, const CallParams& params,
    const algorithms::NodeSet* scope, bool skip_deadline, std::span<const ast::YieldItem> yield_items);

// One row per result, in order: "node" binds the node and "score" projects the score as a
// Float64, each under the item's alias or column name, in YIELD order. Runs the executor's
// interrupt check before rows 0, 4096, 8192 ...; fails with its text.
[[nodiscard]] std::expected<std::vector<ResultRow>, std::string> centrality_to_rows(
    const CypherExecutor& executor, std::span<const algorithms::CentralityResult> results,
    std::span<const ast::YieldItem> yield_items);

// One row per node of every level, level by level, when an item names "level" and the result
// has levels; else one row per node of the final assignment, at level 0. "node" binds the
// node, "community" and "level" project Int64 values. Interrupt checks as centrality_to_rows.
[[nodiscard]] std::expected<std::vector<ResultRow>, std::string> community_result_to_rows(
    const CypherExecutor& executor, const algorithms::CommunityResult& result,
    std::span<const ast::YieldItem> yield_items);

}  // namespace ombrel::graph::languages::cypher::executor
