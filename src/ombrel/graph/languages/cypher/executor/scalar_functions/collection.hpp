#pragma once
#include <string_view>
#include <vector>

// The collection family of the scalar functions (CypherExecutor::eval_collection_fn): size,
// length, coalesce, reverse, head, last and range.
namespace ombrel::graph::languages::cypher::executor::scalar_functions::collection {

// The lower-case names the family serves.
std::vector<std::string_view> served_names();

}  // namespace ombrel::graph::languages::cypher::executor::scalar_functions::collection
