#pragma once
#include <expected>
#include <string>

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
std::expected<ResultSet, std::string> execute_shortest_path_match(const CypherExecutor& executor,
                                                                  const ast::MatchClause& clause, ResultSet input);

}  // namespace ombrel::graph::languages::cypher::executor::match_execution
