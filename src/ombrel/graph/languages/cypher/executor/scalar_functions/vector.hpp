#pragma once
#include <string_view>
#include <vector>

// The vector family of the scalar functions (CypherExecutor::eval_vector_fn): dot, cosine and
// norm of numeric lists the query supplies.
namespace ombrel::graph::languages::cypher::executor::scalar_functions::vector {

// The lower-case names the family serves.
std::vector<std::string_view> served_names();

}  // namespace ombrel::graph::languages::cypher::executor::scalar_functions::vector
