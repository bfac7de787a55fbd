#pragma once
#include <expected>
#include <vector>

#include "ombrel/datatypes/om_error.hpp"
#include "ombrel/graph/languages/cypher/ast/clause.hpp"
#include "ombrel/param/json_conversion.hpp"

// Binding of labels and relationship types written as parameters ($name), so that planning
// and execution only see literal labels, and the check that every inline {property: $param}
// test of a MATCH pattern names a supplied parameter.
namespace ombrel::graph::languages::cypher {

// Replaces every parameter label and type of MATCH, OPTIONAL MATCH, CREATE and MERGE patterns,
// of EXISTS and COUNT subqueries, of SET and REMOVE label items and of WHERE label checks by
// the parameter's text, and empties the lists that named them; the text becomes the label
// itself and is never read as query text. RETURN's HAVING, ORDER BY, SKIP, LIMIT, UNWIND and
// procedure calls are not visited. Fails with a CypherExecution error on the first parameter
// that is missing or not a String, or on a missing {property: $param}; the clauses are then
// partly bound.
[[nodiscard]] std::expected<void, datatypes::OmError> resolve_clauses(std::vector<ast::Clause>& clauses,
                                                                       const param::QueryValueMap& params);

}  // namespace ombrel::graph::languages::cypher
