#pragma once
#include <string_view>

#include "ombrel/graph/languages/cypher/executor/executor.hpp"

// The pieces both forms of CALL { } share: the nested executor of the body and the tests of
// the outer rows, and the uncorrelated form itself.
namespace ombrel::graph::languages::cypher::executor::call_subquery {

// Gives `nested` the outer run's cancel flag, shared budget and lazy and parallel switches.
void inherit_run_state(CypherExecutor& nested, const CypherExecutor& outer);

// Whether `row` binds `name` as a node, relationship, path or projected value (Null counts).
bool binds_name(const ResultRow& row, std::string_view name);

// The failure of a returned `column` the outer rows already bind; `reason` ends the text.
std::string collision_message(std::string_view column, std::string_view reason);

// `outer` followed by each of `inner` it lacks, in order.
std::vector<std::string> joined_columns(std::vector<std::string> outer, std::span<const std::string> inner);

// The body run once and its rows joined to every row of `input` (the cartesian product); over
// no input, the body's rows themselves when `starts_query`, else no rows.
[[nodiscard]] Outcome<ResultSet> execute_uncorrelated_call_subquery(const CypherExecutor& outer,
                                                                    const ast::CypherQuery& body, ResultSet input,
                                                                    bool starts_query);

}  // namespace ombrel::graph::languages::cypher::executor::call_subquery
