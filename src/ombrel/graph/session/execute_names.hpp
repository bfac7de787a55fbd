#pragma once
#include <span>
#include <string_view>
#include <vector>

#include "ombrel/graph/languages/cypher/ast/clause.hpp"

// The names a writing statement may register in the graph's interner, gathered before any
// write so that they can be checked against it first.
namespace ombrel::graph::session {

// Appends to `names`, in clause order, the labels, relationship types and property keys the
// clauses may write: CREATE and MERGE from their patterns (MERGE then its ON CREATE and ON
// MATCH items), SET the property or label of each item (a whole-map item gives none), REMOVE
// its properties and labels, and UNION, FOREACH and CALL { } those of their nested clauses.
// The names borrow from `clauses`.
void collect_clause_names(std::span<const languages::cypher::ast::Clause> clauses,
                          std::vector<std::string_view>& names);

// Appends to `names` each node's labels (the first written first) and inline property keys,
// and each relationship's type and inline property keys, in pattern order. The names borrow
// from `elements`.
void collect_pattern_names(std::span<const languages::cypher::ast::CreateElement> elements,
                           std::vector<std::string_view>& names);

}  // namespace ombrel::graph::session
