#pragma once
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "ombrel/graph/constraints/constraint_kinds.hpp"
#include "ombrel/graph/languages/cypher/ast/schema_command.hpp"
#include "ombrel/graph/languages/cypher/executor/ddl/constraint_install.hpp"
#include "ombrel/graph/languages/cypher/executor/mutation_stats.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // written to
}  // namespace ombrel::graph::dir_graph

// CREATE CONSTRAINT and DROP CONSTRAINT. A declaration is checked against the statement and the
// stored data before anything is declared; a name given is registered, and the declaration or
// withdrawal journaled, only once it succeeded.
namespace ombrel::graph::languages::cypher::executor {

struct InterruptContext;

// Declares the constraint: `constraints_added` 1, or every counter 0 when IF NOT EXISTS finds
// it in force. Fails with the first refusal's text; a relationship declaration's scan stops at
// the statement's deadline or cancel flag, which `interrupt` borrows.
[[nodiscard]] std::expected<MutationStats, std::string> execute_create_constraint(
    dir_graph::DirGraph& graph, const ast::CreateConstraint& constraint, const InterruptContext& interrupt);

// Withdraws the constraint the name resolves to (a registered name, else a listed one):
// `constraints_removed` 1, or every counter 0 under IF EXISTS when there is nothing to drop.
// A node type's primary key is refused even under IF EXISTS.
[[nodiscard]] std::expected<MutationStats, std::string> execute_drop_constraint(
    dir_graph::DirGraph& graph, const ast::ConstraintCommand::Drop& drop);

// Success when the name is free or registered for the same entity, type and property set
// (whatever the kind); else "a constraint named '{}' already exists on {}. ...".
[[nodiscard]] std::expected<void, std::string> reject_name_collision(const dir_graph::DirGraph& graph,
                                                                     std::string_view name,
                                                                     constraints::EntityKind entity,
                                                                     std::string_view type,
                                                                     std::span<const std::string> properties);

// The refusal of a node PROPERTY TYPE constraint whose type text names none of the eight
// declared types.
std::string unsupported_property_type_message(std::string_view label, std::span<const std::string> properties,
                                              std::string_view type_text);

// Whether the node constraint is already in force: UNIQUE over the same property set, NOT NULL
// on every property, NODE KEY both, PROPERTY TYPE (of any type) on every property.
bool constraint_is_declared(const dir_graph::DirGraph& graph, RequirementCode code, std::string_view label,
                            std::span<const std::string> properties);

}  // namespace ombrel::graph::languages::cypher::executor
