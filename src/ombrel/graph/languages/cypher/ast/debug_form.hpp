#pragma once
#include <string>
#include <vector>

#include "ombrel/graph/languages/cypher/ast/clause.hpp"

// Structural renderings of the syntax tree: a variant's name, then its unnamed payload in
// parentheses or its named fields as `Name { field: value, ... }`; texts quoted with escapes,
// optionals as None / Some(...), lists in brackets, values and membership sets in their own
// debug forms. The form of expressions and predicates is fixed (it reaches users and serves
// as a lookup key); clause renderings are deterministic and show every field, so two trees
// render alike exactly when they are alike.
namespace ombrel::graph::languages::cypher::ast {

std::string debug_string(const Expression& expr);
std::string debug_string(const Predicate& predicate);
std::string debug_string(const CaseCondition& condition);
std::string debug_string(const MapProjectionItem& item);
std::string debug_string(const OrderItem& item);
std::string debug_string(ComparisonOp op);
std::string debug_string(const Clause& clause);
std::string debug_string(const std::vector<Clause>& clauses);
std::string debug_string(const CypherQuery& query);

}  // namespace ombrel::graph::languages::cypher::ast
