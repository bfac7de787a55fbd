#pragma once
#include <cstddef>
#include <expected>
#include <span>
#include <string>

#include "ombrel/graph/languages/cypher/ast/clause.hpp"
#include "ombrel/graph/languages/cypher/ast/reading_clauses.hpp"
#include "ombrel/graph/languages/cypher/result.hpp"

namespace ombrel::graph::languages::cypher::executor {
class CypherExecutor;
}  // namespace ombrel::graph::languages::cypher::executor

// WITH: a projection of the rows, the end of the scope of what it does not pass on, then its
// filter.
namespace ombrel::graph::languages::cypher::executor::return_clause {

// Whether the WITH at `position` of a read query's clauses may leave the variables it passes
// on to the rows' node and relationship bindings instead of copying their values: a WITH
// without DISTINCT, aggregates or windows, followed by a RETURN, with no * among its items or
// those of any later RETURN or WITH (whose expansion lists projected values first). The graph
// does not change during a read, so a later clause reads the same values from the binding.
bool may_leave_to_bindings(std::span<const ast::Clause> clauses, std::size_t position);
// may_leave_to_bindings for a WITH that may aggregate, for the variables it groups by: the
// items passing a node on as it is may leave it to the rows' node bindings.
bool may_leave_keys_to_bindings(std::span<const ast::Clause> clauses, std::size_t position);

// The RETURN that projects the items of `with`: its DISTINCT and group limit hint, no HAVING.
ast::ReturnClause with_projection(const ast::WithClause& with);
// What `with` gives from `projected`, the rows its projection made: the bindings it does not
// pass on dropped, then its WHERE. Fails with the filter's error.
[[nodiscard]] std::expected<ResultSet, std::string> finish_with(const CypherExecutor& executor,
                                                                const ast::WithClause& with, ResultSet projected);

// Runs `with` over `input`: its items projected as a RETURN (its DISTINCT and group limit
// hint, no HAVING), the bindings it does not pass on dropped, then its WHERE. With
// `leave_to_bindings` (see may_leave_to_bindings), an item passing on a variable that a row
// binds as a node or relationship, and holds no projected value of, adds no projected value
// to that row. Fails with the projection's or the filter's error.
[[nodiscard]] std::expected<ResultSet, std::string> execute_with(const CypherExecutor& executor,
                                                                 const ast::WithClause& with, ResultSet input,
                                                                 bool leave_to_bindings);

}  // namespace ombrel::graph::languages::cypher::executor::return_clause
