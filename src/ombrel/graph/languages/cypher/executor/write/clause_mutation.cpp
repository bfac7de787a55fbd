#include "ombrel/graph/languages/cypher/executor/write/clause_mutation.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "common/overloaded.hpp"
#include "common/stack_guard.hpp"

namespace ombrel::graph::languages::cypher::executor::write {

namespace {

using common::Overloaded;

bool is_mutating_procedure(std::string_view name) {
  static constexpr std::array<std::string_view, 4> kWriting = {"table.upsert", "table.delete", "db.cdc.enable",
                                                               "db.cdc.disable"};
  std::string lowered(name);
  std::ranges::transform(lowered, lowered.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return std::ranges::find(kWriting, lowered) != kWriting.end();
}

bool schema_command_writes(const ast::SchemaCommand& command) {
  using Command = ast::SchemaCommand;
  return std::visit(Overloaded{
                        [](const Command::CreateIndex&) { return true; },
                        [](const Command::UnsupportedIndexType&) { return true; },
                        [](const Command::DropIndex&) { return true; },
                        [](const Command::Constraint& c) {
                          return !std::holds_alternative<ast::ConstraintCommand::Show>(c.command.kind);
                        },
                        [](const auto&) { return false; },  // the SHOW commands
                    },
                    command.kind);
}

// Nested queries nest as deep as the parser allows: each level may move to a fresh stack.
bool query_writes(const ast::CypherQuery& query) {
  return common::with_stack([&query] { return std::ranges::any_of(query.clauses, clause_is_mutation); });
}

}  // namespace

bool clause_is_mutation(const ast::Clause& clause) {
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
