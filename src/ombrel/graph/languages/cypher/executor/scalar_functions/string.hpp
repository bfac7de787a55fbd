#pragma once
#include <string_view>
#include <vector>

// The string family of the scalar functions (CypherExecutor::eval_string_fn): case mapping,
// trimming, slicing, splitting and replacing, and the text matching functions.
namespace ombrel::graph::languages::cypher::executor::scalar_functions::string {

// The lower-case names the family serves, aliases included.
std::vector<std::string_view> served_names();

}  // namespace ombrel::graph::languages::cypher::executor::scalar_functions::string
