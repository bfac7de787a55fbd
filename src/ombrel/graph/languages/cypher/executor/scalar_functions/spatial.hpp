#pragma once
#include <string_view>
#include <vector>

// The spatial family of the scalar functions (CypherExecutor::eval_spatial_fn): points,
// geodesic measures, predicates and geometric constructions over resolved spatial arguments.
namespace ombrel::graph::languages::cypher::executor::scalar_functions::spatial {

// The lower-case names the family serves.
std::vector<std::string_view> served_names();

}  // namespace ombrel::graph::languages::cypher::executor::scalar_functions::spatial
