#include "ombrel/graph/languages/cypher/executor/schema_ddl.hpp"

#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "common/overloaded.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using Command = ast::SchemaCommand;

// The SHOW command's own words; none for a command that writes.
std::optional<std::string_view> show_command_name(const Command& command) {
  return std::visit(common::Overloaded{
                        [](const Command::ShowOntology&) -> std::optional<std::string_view> { return "SHOW ONTOLOGY"; },
                        [](const Command::ShowIndexes&) -> std::optional<std::string_view> { return "SHOW INDEXES"; },
                        [](const Command::ShowProcedures&) -> std::optional<std::string_view> {
                          return "SHOW PROCEDURES";
                        },
                        [](const Command::ShowFunctions&) -> std::optional<std::string_view> {
                          return "SHOW FUNCTIONS";
                        },
                        [](const Command::Constraint& c) -> std::optional<std::string_view> {
                          if (!std::holds_alternative<ast::ConstraintCommand::Show>(c.command.kind)) return std::nullopt;
                          return "SHOW CONSTRAINTS";
                        },
                        [](const auto&) -> std::optional<std::string_view> { return std::nullopt; },
                    },
                    command.kind);
}

}  // namespace

bool is_schema_read(const Command& command) { return show_command_name(command).has_value(); }

std::expected<ResultSet, std::string> execute_schema_read(const dir_graph::DirGraph&, const Command& command) {
  const std::optional<std::string_view> name = show_command_name(command);
  if (!name) {
    return std::unexpected(std::string("internal: a schema mutation reached the read engine; is_schema_read must gate it"));
  }
  return std::unexpected(
      fmt::format("internal error: the executor has no operation for {} yet. Please report this query.", *name));
}

}  // namespace ombrel::graph::languages::cypher::executor
