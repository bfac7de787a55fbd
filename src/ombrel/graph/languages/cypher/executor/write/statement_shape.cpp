#include "ombrel/graph/languages/cypher/executor/write/statement_shape.hpp"

#include <variant>

#include "ombrel/graph/languages/cypher/ast/clause.hpp"
#include "ombrel/graph/languages/cypher/executor/write/clause_mutation.hpp"

namespace ombrel::graph::languages::cypher::executor::write {

namespace {

using dir_graph::rollback::StatementShape;

bool is_single_node_create(const ast::Clause& clause) {
  const auto* create = std::get_if<ast::CreateClause>(&clause.form);
  return create != nullptr && create->patterns.size() == 1 && create->patterns[0].elements.size() == 1 &&
         std::holds_alternative<ast::CreateNodePattern>(create->patterns[0].elements[0].kind);
}

// A DELETE of plain variables after clauses that write nothing: the delete refuses before its
// first removal or removes everything it was given.
bool ends_in_plain_delete(const ast::CypherQuery& query) {
  const auto* remove = std::get_if<ast::DeleteClause>(&query.clauses.back().form);
  if (remove == nullptr) return false;
  for (const ast::Expression& item : remove->expressions) {
    if (!std::holds_alternative<ast::Expression::Variable>(item.kind)) return false;
  }
  for (std::size_t i = 0; i + 1 < query.clauses.size(); ++i) {
    if (clause_is_mutation(query.clauses[i])) return false;
  }
  return true;
}

}  // namespace

StatementShape statement_shape(const ast::CypherQuery& query) {
  if (query.profile || query.clauses.empty()) return StatementShape::kMayWritePartly;
  const bool all_or_nothing = query.clauses.size() == 1 ? is_single_node_create(query.clauses[0]) || ends_in_plain_delete(query)
                                                        : ends_in_plain_delete(query);
  return all_or_nothing ? StatementShape::kAllOrNothing : StatementShape::kMayWritePartly;
}

}  // namespace ombrel::graph::languages::cypher::executor::write
