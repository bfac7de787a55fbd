#pragma once
#include <string_view>
#include <vector>

// The utility family of the scalar functions (CypherExecutor::eval_utility_fn), the last one
// asked: random numbers and UUIDs, validity intervals, JSON parsing, score fusion, the
// embedding and text scores, and the refusal of aggregates outside aggregation.
namespace ombrel::graph::languages::cypher::executor::scalar_functions::utility {

// The lower-case names the family serves as functions of its own; the aggregate names it
// refuses are not among them.
std::vector<std::string_view> served_names();

}  // namespace ombrel::graph::languages::cypher::executor::scalar_functions::utility
