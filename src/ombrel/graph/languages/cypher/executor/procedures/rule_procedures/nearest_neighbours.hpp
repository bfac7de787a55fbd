#pragma once
#include <span>

#include "ombrel/graph/languages/cypher/ast/reading_clauses.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/rule_guard.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/rule_params.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/rule_rows.hpp"

namespace ombrel::graph::languages::cypher::executor::rule_procedures {

// om_knn (lat, lon, target_type, optional k): the k nodes of `target_type` nearest to the
// point, nearest first and, at equal distances, the higher node index first, each with its
// WGS-84 geodesic distance in metres (Float64 distance_m). A node's position is its
// latitude/longitude pair of the type's spatial configuration, else the centroid of its WKT
// geometry; a node without a usable one is left out, and a type without a configuration gives
// no rows. k defaults to 10 and counts as at least 1. Fails on a missing or ill-typed parameter,
// an unyielded node or distance_m, or a type the type index does not hold. An exact scan of the
// type; reads only the graph and stops when `guard` says so.
[[nodiscard]] RuleRows execute_om_knn(const dir_graph::DirGraph& graph, const CallParams& params,
                                      std::span<const ast::YieldItem> yield_items, RuleGuard guard);

}  // namespace ombrel::graph::languages::cypher::executor::rule_procedures
