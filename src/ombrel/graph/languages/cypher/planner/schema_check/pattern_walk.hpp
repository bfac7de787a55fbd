#pragma once
#include <expected>
#include <functional>
#include <variant>

#include "ombrel/datatypes/om_error.hpp"
#include "ombrel/graph/languages/cypher/ast/clause.hpp"

// The walk over every pattern a query spells out, shared by the schema check, the warnings and
// the type-mismatch scan.
namespace ombrel::graph::languages::cypher::planner::schema_check {

// A pattern handed to a visitor: a reading pattern (MATCH, OPTIONAL MATCH, EXISTS) or a writing
// pattern (CREATE, MERGE). Borrowed from the walked query for the visitor call only.
using VisitedPattern =
    std::variant<std::reference_wrapper<const ast::Pattern>, std::reference_wrapper<const ast::CreatePattern>>;
using PatternCheck = std::expected<void, datatypes::OmError>;
using PatternVisitor = std::function<PatternCheck(const VisitedPattern&)>;

// Hands every pattern of the query to `visitor` in clause order: MATCH and OPTIONAL MATCH
// patterns and then those of their WHERE, WHERE and WITH predicates, CREATE and MERGE
// patterns, the right side of UNION and CALL { } bodies. FOREACH bodies, expressions and the
// other clauses are not entered. Stops at the first error and returns it.
[[nodiscard]] PatternCheck walk_query_patterns(const ast::CypherQuery& query, const PatternVisitor& visitor);

// The patterns of EXISTS inside the predicate, through AND, OR, XOR and NOT; an EXISTS hands
// over its patterns, then those of its own WHERE. Stops at the first error.
[[nodiscard]] PatternCheck walk_predicate_patterns(const ast::Predicate& predicate, const PatternVisitor& visitor);

// The reading patterns of walk_query_patterns, each handed to `visit`.
void for_each_query_pattern(const ast::CypherQuery& query, const std::function<void(const ast::Pattern&)>& visit);

}  // namespace ombrel::graph::languages::cypher::planner::schema_check
