/*
 * Tells from a clause's form alone, without running it, whether it counts as a write.
 * clause_is_mutation decides plain clauses directly, procedure calls by name and schema commands
 * by their kind. For a UNION or a CALL subquery it goes through query_writes, which asks it about
 * each inner clause until one writes, so a write at any depth marks the outermost clause.
 */
#include "ombrel/graph/languages/cypher/executor/write/clause_mutation.hpp"

#include <algorithm>

#include "common/overloaded.hpp"
#include "common/stack_guard.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/procedure_registry.hpp"

namespace ombrel::graph::languages::cypher::executor::write {

namespace {

using common::Overloaded;

bool schema_command_writes(const ast::SchemaCommand& command) {
  using Command = ast::SchemaCommand;
  return std::visit(Overloaded{
                        [](const Command::CreateIndex&) { return true; },
                        [](const Command::UnsupportedIndexType&) { return true; },
                        [](const Command::DropIndex&) { return true; },
                        [](const Command::Constraint& c) {
                          // All constraint commands share one form, so the inner kind is asked:
                          // listing constraints is a read, anything else a write.
                          return !std::holds_alternative<ast::ConstraintCommand::Show>(c.command.kind);
                        },
                        [](const auto&) { return false; },  // the SHOW commands
                    },
                    command.kind);
}

// Nested queries nest as deep as the parser allows: each level may move to a fresh stack.
bool query_writes(const ast::CypherQuery& query) {
  // A query without clauses writes nothing.
  return common::with_stack([&query] { return std::ranges::any_of(query.clauses, clause_is_mutation); });
}

}  // namespace

bool clause_is_mutation(const ast::Clause& clause) {
  // The last overload counts any form not named above it as a read, so a new writing clause must
  // get its own line here. FOREACH counts as a write without a look at its body.
  return std::visit(Overloaded{
                        [](const ast::CreateClause&) { return true; },
                        [](const ast::SetClause&) { return true; },
                        [](const ast::DeleteClause&) { return true; },
                        [](const ast::RemoveClause&) { return true; },
                        [](const ast::MergeClause&) { return true; },
                        [](const ast::Foreach&) { return true; },
                        [](const ast::CallClause& c) { return is_mutating_procedure(c.procedure_name); },
                        [](const ast::SchemaCommand& c) { return schema_command_writes(c); },
                        [](const ast::UnionClause& c) { return query_writes(*c.query); },
                        [](const ast::CallSubquery& c) { return query_writes(*c.body); },
                        [](const auto&) { return false; },
                    },
                    clause.form);
}

}  // namespace ombrel::graph::languages::cypher::executor::write
