#pragma once
#include <expected>
#include <cstdint>
#include <string>
#include <vector>

#include "ombrel/graph/core/pattern_matching/pattern.hpp"
#include "ombrel/graph/languages/cypher/result.hpp"

namespace ombrel::graph::languages::cypher::ast {
struct MatchClause;
}  // namespace ombrel::graph::languages::cypher::ast
namespace ombrel::graph::languages::cypher::executor {
class CypherExecutor;
}  // namespace ombrel::graph::languages::cypher::executor

namespace ombrel::graph::languages::cypher::executor::match_execution {

// A MATCH whose first path assignment is shortestPath or allShortestPaths: one row per
// relationship path found between each endpoint pair.
// A copy of `base` (may be null: an empty row) with the endpoints' variables bound and the
// path bound under `path_name`.
ResultRow shortest_path_row(const ResultRow* base, const core::pattern_matching::NodePattern& start,
                            const core::pattern_matching::NodePattern& end, std::uint32_t from, std::uint32_t to,
                            const std::string& path_name, std::uint32_t hops,
                            std::vector<core::pattern_matching::PathHop> steps);
std::expected<ResultSet, std::string> execute_shortest_path_match(const CypherExecutor& executor,
                                                                  const ast::MatchClause& clause, ResultSet input);

}  // namespace ombrel::graph::languages::cypher::executor::match_execution
