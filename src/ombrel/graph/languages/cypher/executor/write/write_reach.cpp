#include "ombrel/graph/languages/cypher/executor/write/write_reach.hpp"

#include <algorithm>
#include <variant>

#include "common/overloaded.hpp"
#include "ombrel/graph/languages/cypher/ast/clause.hpp"
#include "ombrel/graph/languages/cypher/executor/write/clause_mutation.hpp"

namespace ombrel::graph::languages::cypher::executor::write {

namespace {

using common::Overloaded;

// Whether the clause writes nodes only through the writers that keep the distinct-value counts
// up: those that make nodes, set or remove their properties and labels, and delete them.
bool keeps_counts_up(const ast::Clause& clause) {
  if (!clause_is_mutation(clause)) return true;
  return std::visit(Overloaded{
                        [](const ast::CreateClause&) { return true; },
                        [](const ast::MergeClause&) { return true; },
                        [](const ast::SetClause&) { return true; },
                        [](const ast::RemoveClause&) { return true; },
                        [](const ast::DeleteClause&) { return true; },
                        [](const auto&) { return false; },
                    },
                    clause.form);
}

}  // namespace

dir_graph::WriteReach statement_write_reach(const ast::CypherQuery& query) {
  return dir_graph::WriteReach{.everything = !std::ranges::all_of(query.clauses, keeps_counts_up)};
}

}  // namespace ombrel::graph::languages::cypher::executor::write
