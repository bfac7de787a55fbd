#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ombrel/graph/languages/cypher/ast/reading_clauses.hpp"
#include "ombrel/graph/languages/cypher/executor/helpers.hpp"
#include "ombrel/graph/languages/cypher/result.hpp"

// The cluster procedure: the nodes bound by the rows before the CALL grouped by location
// (spatial mode) or by numeric properties (property mode), with DBSCAN or k-means.
namespace ombrel::graph::languages::cypher::executor {

class CypherExecutor;

// The procedure's parameters once read.
struct ClusterOptions {
  std::string method = "dbscan";  // lower-cased
  double eps = 0.5;               // feature units in property mode, metres in spatial mode
  std::uint64_t min_points = 3;
  std::uint64_t k = 5;
  std::uint64_t max_iterations = 100;
  bool normalize = false;
  std::optional<std::vector<std::string>> properties;  // property mode when present
};

// One row per clustered node, in the order of the nodes' first appearance in `incoming`, with
// the node column (a node binding) and the cluster column (Int64) as the YIELD items name
// them. Fails with the executor's stop texts, or the missing-nodes, unknown-method and
// no-data texts.
[[nodiscard]] std::expected<std::vector<ResultRow>, std::string> execute_cluster(
    const CypherExecutor& executor, const ClusterOptions& options, std::span<const ast::YieldItem> yield_items,
    const ResultSet& incoming);

// The options in `params`: method (a String, lower-cased), eps (a number), min_points, k and
// max_iterations (unsigned), normalize (true only for Boolean true) and properties (a List,
// or a String holding a bracketed list, of which only the Strings count; none at all is
// spatial mode). A value of another kind gives the default.
ClusterOptions read_cluster_options(const CallParams& params);

// The cluster procedure as the CALL dispatch runs it: execute_cluster with the options read.
[[nodiscard]] std::expected<std::vector<ResultRow>, std::string> execute_call_cluster(
    const CypherExecutor& executor, const CallParams& params, std::span<const ast::YieldItem> yield_items,
    const ResultSet& incoming);

}  // namespace ombrel::graph::languages::cypher::executor
