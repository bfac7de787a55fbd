#pragma once
#include <optional>
#include <string>
#include <vector>

#include "ombrel/graph/languages/cypher/ast/clause.hpp"
#include "ombrel/graph/languages/cypher/planner/planner_context.hpp"

// Spatial join fusion: two single-node patterns joined by contains(container, probe) become a
// SpatialJoin the executor answers through a spatial index over the container geometries.
namespace ombrel::graph::languages::cypher::planner {

// MATCH (c:A), (p:B) WHERE contains(c, p) ..., or MATCH (c:A) [WHERE ...] MATCH (p:B) WHERE
// contains(c, centroid(p)) ...: a SpatialJoin, with the rest of the WHERE as its remainder.
void pass_fuse_spatial_join(ast::CypherQuery& query, const PlannerContext& context);

}  // namespace ombrel::graph::languages::cypher::planner

namespace ombrel::graph::languages::cypher::planner::fusion::spatial {

struct TypedNode {
  std::string variable;
  std::string label;
};

// The node of a one-element pattern with a variable, a label, no property map and no
// secondary-label risk.
std::optional<TypedNode> extract_single_typed_node(const std::vector<core::pattern_matching::PatternElement>& elements,
                                                   const dir_graph::DirGraph& graph);

struct ContainsTest {
  std::string container;
  std::string probe;
  ast::SpatialProbeKind kind = ast::SpatialProbeKind::Location;
  std::optional<ast::Predicate> remainder;
};

// contains(c, p) or contains(c, centroid(p)) as the predicate or a direct operand of its AND,
// with the other operand as remainder.
std::optional<ContainsTest> extract_spatial_join_contains(const ast::Predicate& predicate);

// The container type has a geometry, and the probe type a location (Location) or a geometry
// (Centroid).
bool spatial_schema_ok(const dir_graph::DirGraph& graph, const std::string& container, const std::string& probe,
                       ast::SpatialProbeKind kind);

}  // namespace ombrel::graph::languages::cypher::planner::fusion::spatial
