#pragma once
#include <string>
#include <unordered_set>

#include "ombrel/param/json_conversion.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // used by reference only
}  // namespace ombrel::graph::dir_graph
namespace ombrel::graph::languages::cypher::ast {
struct CypherQuery;
}  // namespace ombrel::graph::languages::cypher::ast

namespace ombrel::graph::languages::cypher::planner {

// Names of pass table entries an optimisation skips; a name that matches no entry does nothing.
using DisabledPasses = std::unordered_set<std::string>;
using QueryParams = param::QueryValueMap;

// What every rewrite pass reads besides the query. All three are borrowed for one
// optimisation and only read.
struct PlannerContext {
  const dir_graph::DirGraph& graph;
  const QueryParams& params;
  const DisabledPasses& disabled;
};

// A rewrite pass: rewrites the query in place or leaves it exactly as it was; never fails.
using Pass = void (*)(ast::CypherQuery& query, const PlannerContext& context);

}  // namespace ombrel::graph::languages::cypher::planner
