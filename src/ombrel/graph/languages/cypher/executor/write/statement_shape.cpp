/*
 * Classifies a parsed query for its checkpoint by looking only at its syntax: the narrow shape is
 * given to an unprofiled query whose sole clause creates one node, and everything else falls back
 * to kAnyWrite.
 */
#include "ombrel/graph/languages/cypher/executor/write/statement_shape.hpp"

#include <variant>

#include "ombrel/graph/languages/cypher/ast/clause.hpp"

namespace ombrel::graph::languages::cypher::executor::write {

namespace {

using dir_graph::rollback::StatementShape;

bool is_single_node_create(const ast::Clause& clause) {
  const auto* create = std::get_if<ast::CreateClause>(&clause.form);
  // CREATE (a), (b) fails on the pattern count, and a pattern with a relationship fails on the
  // element count.
  return create != nullptr && create->patterns.size() == 1 && create->patterns[0].elements.size() == 1 &&
         std::holds_alternative<ast::CreateNodePattern>(create->patterns[0].elements[0].kind);
}

}  // namespace

StatementShape statement_shape(const ast::CypherQuery& query) {
  if (query.profile || query.clauses.empty()) return StatementShape::kAnyWrite;
  const bool lone = query.clauses.size() == 1 && is_single_node_create(query.clauses[0]);
  return lone ? StatementShape::kLoneNode : StatementShape::kAnyWrite;
}

}  // namespace ombrel::graph::languages::cypher::executor::write
