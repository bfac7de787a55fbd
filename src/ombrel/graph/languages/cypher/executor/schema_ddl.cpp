/*
 * Turns a parsed SHOW command into rows and column names. execute_schema_read picks a builder by
 * the command's variant: index and constraint listings take their rows from the graph and their
 * columns from the procedure registry, while procedure and function listings read the registries
 * alone and let YIELD choose the columns. In these four, one item list drives both the cells and
 * the header, so the two stay aligned. show_command_name decides what counts as a read, and the
 * dispatcher has to accept the same set of commands.
 */
#include "ombrel/graph/languages/cypher/executor/schema_ddl.hpp"

#include <algorithm>
#include <cassert>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/overloaded.hpp"
#include "ombrel/graph/languages/cypher/executor/detail/catalogue_rows.hpp"
#include "ombrel/graph/languages/cypher/executor/procedure_registry.hpp"
#include "ombrel/graph/languages/cypher/executor/scalar_functions/function_registry.hpp"
#include "ombrel/graph/languages/cypher/executor/show_ontology.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using Command = ast::SchemaCommand;
using datatypes::Value;
using scalar_functions::function_registry::FunctionSpec;
using Shown = std::expected<ResultSet, std::string>;

// Reported when a caller passes a command that is_schema_read would have turned down, so it points
// to a dispatch mistake and not to bad user input.
constexpr std::string_view kMutationOnReadPath =
    "internal: a schema mutation reached the read engine; is_schema_read must gate it";

// The SHOW command's own words; none for a command that writes.
std::optional<std::string_view> show_command_name(const Command& command) {
  // The generic lambda at the end takes each alternative without a lambda of its own, so a newly
  // added command counts as a writer until it gets a name here.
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
                          // A constraint command is a single alternative whatever it does to
                          // constraints, so its inner kind has to be checked too.
                          if (!std::holds_alternative<ast::ConstraintCommand::Show>(c.command.kind)) return std::nullopt;
                          return "SHOW CONSTRAINTS";
                        },
                        [](const auto&) -> std::optional<std::string_view> { return std::nullopt; },
                    },
                    command.kind);
}

// The items of a SHOW with YIELD checked against its columns in order, or, without YIELD, the
// first `shown` columns.
std::expected<std::vector<ast::YieldItem>, std::string> checked_items(std::string_view command,
                                                                      std::span<const std::string_view> columns,
                                                                      std::size_t shown,
                                                                      const std::vector<ast::YieldItem>& items) {
  // An empty list stands for a missing YIELD. The defaults are the leading columns, so the order
  // of `columns` decides what a plain SHOW displays; `shown` must not exceed the number of
  // columns, as span::first requires.
  if (items.empty()) return detail::items_of_columns(columns.first(shown));
  // Compares the item's source name, not its alias, and matches exactly, so case counts. The first
  // unknown name ends the check with an error that lists the valid ones. Repeated names pass, and
  // the order written in the query is kept.
  for (const ast::YieldItem& item : items) {
    if (std::ranges::find(columns, item.name) == columns.end()) {
      return std::unexpected(
          fmt::format("{} does not yield '{}'. Available: {}", command, item.name, fmt::join(columns, ", ")));
    }
  }
  return items;
}

// The header comes from `items`, so `rows` must have been built from the same items in the same
// order.
ResultSet listing(std::vector<ResultRow> rows, std::span<const ast::YieldItem> items) {
  return ResultSet{std::move(rows), detail::output_names(items), std::nullopt};
}

// The unaliased items of every registry column of a catalogue procedure: SHOW INDEXES and
// SHOW CONSTRAINTS show the columns of db.indexes and db.constraints.
std::vector<ast::YieldItem> procedure_columns(std::string_view procedure) {
  // The name has to be a registered procedure. Callers pass literals, so renaming a registry entry
  // means changing them as well.
  const ProcedureEntry* entry = find_procedure(procedure);
  assert(entry != nullptr);
  return detail::items_of_columns(entry->yield_columns);
}

ResultSet show_indexes(const dir_graph::DirGraph& graph) {
  const std::vector<ast::YieldItem> items = procedure_columns("db.indexes");
  return listing(detail::index_rows(graph, items), items);
}

ResultSet show_constraints(const dir_graph::DirGraph& graph) {
  const std::vector<ast::YieldItem> items = procedure_columns("db.constraints");
  return listing(detail::constraint_rows(graph, items), items);
}

// The prefix test comes first, so a "table." procedure reports WRITE whatever
// is_mutating_procedure says about it; SCHEMA is left for the other mutating ones.
std::string_view procedure_mode(std::string_view name) {
  if (name.starts_with("table.")) return "WRITE";
  return is_mutating_procedure(name) ? "SCHEMA" : "READ";
}

// An entry p with columns a and b gives "p(config = {} :: MAP?) :: (a :: ANY?, b :: ANY?)". The
// doubled braces are fmt's escape for literal ones, and the column type is the same fixed text for
// each column.
std::string procedure_signature(const ProcedureEntry& entry) {
  std::vector<std::string> columns;
  columns.reserve(entry.yield_columns.size());
  for (const std::string_view column : entry.yield_columns) columns.push_back(fmt::format("{} :: ANY?", column));
  return fmt::format("{}(config = {{}} :: MAP?) :: ({})", entry.name, fmt::join(columns, ", "));
}

// Names arrive here already checked against SHOW_PROCEDURES_COLUMNS, so a column added to that
// list also needs a branch here; otherwise it passes the check and ends in nullopt.
std::optional<Value> procedure_column(const ProcedureEntry& entry, std::string_view column) {
  if (column == "name") return Value::string(entry.name);
  if (column == "description") return Value::string(entry.description);
  if (column == "mode") return Value::string(procedure_mode(entry.name));
  if (column == "worksOnSystem") return Value::boolean(false);
  if (column == "signature") return Value::string(procedure_signature(entry));
  return std::nullopt;
}

Shown show_procedures(const Command::ShowProcedures& command) {
  // Checked before the first row is built, so a bad YIELD costs nothing more. Without YIELD the
  // first four columns are shown; a later one appears only when YIELD names it.
  auto items = checked_items("SHOW PROCEDURES", SHOW_PROCEDURES_COLUMNS, 4, command.yield_items);
  if (!items) return std::unexpected(std::move(items.error()));
  std::vector<ResultRow> rows;
  rows.reserve(PROCEDURES.size());
  for (const ProcedureEntry& entry : PROCEDURES) {
    rows.push_back(
        detail::row_of_items(*items, [&entry](std::string_view column) { return procedure_column(entry, column); }));
  }
  return listing(std::move(rows), *items);
}

std::optional<Value> function_column(const FunctionSpec& spec, std::string_view column) {
  if (column == "name") return Value::string(spec.name);
  if (column == "category") return Value::string(spec.category);
  if (column == "description") return Value::string(spec.description);
  if (column == "signature") return Value::string(spec.signature);
  // A function without aliases gives an empty list, not nullopt, which is kept for unknown column
  // names.
  if (column == "aliases") {
    std::vector<Value> aliases;
    for (const std::string_view alias : spec.aliases) aliases.push_back(Value::string(alias));
    return Value::list(std::move(aliases));
  }
  return std::nullopt;
}

Shown show_functions_result_set(const Command::ShowFunctions& command) {
  auto items = checked_items("SHOW FUNCTIONS", SHOW_FUNCTIONS_COLUMNS, 3, command.yield_items);
  if (!items) return std::unexpected(std::move(items.error()));
  const auto catalogue = scalar_functions::function_registry::function_catalogue();
  // Sorts pointers, so the specs themselves are neither copied nor reordered; `catalogue` has to
  // stay alive until the rows are built. The stable sort leaves specs of equal name in catalogue
  // order.
  std::vector<const FunctionSpec*> sorted;
  sorted.reserve(catalogue.size());
  for (const FunctionSpec& spec : catalogue) sorted.push_back(&spec);
  std::ranges::stable_sort(sorted, {}, [](const FunctionSpec* spec) { return spec->name; });
  std::vector<ResultRow> rows;
  rows.reserve(sorted.size());
  for (const FunctionSpec* spec : sorted) {
    rows.push_back(
        detail::row_of_items(*items, [spec](std::string_view column) { return function_column(*spec, column); }));
  }
  return listing(std::move(rows), *items);
}

}  // namespace

// Shares show_command_name with the naming of commands, so a SHOW without a name there is treated
// as a write.
bool is_schema_read(const Command& command) { return show_command_name(command).has_value(); }

std::expected<ResultSet, std::string> execute_schema_read(const dir_graph::DirGraph& graph, const Command& command) {
  // std::visit needs one return type from all lambdas, hence the explicit Shown where a builder
  // returns a plain ResultSet. A new SHOW command needs a lambda here and a name in
  // show_command_name; with only the name it would pass the gate and then be refused by the
  // generic lambda.
  return std::visit(
      common::Overloaded{
          [&](const Command::ShowIndexes&) -> Shown { return show_indexes(graph); },
          [&](const Command::ShowOntology&) -> Shown { return show_ontology_result_set(graph); },
          [](const Command::ShowProcedures& show) { return show_procedures(show); },
          [](const Command::ShowFunctions& show) { return show_functions_result_set(show); },
          [&](const Command::Constraint& constraint) -> Shown {
            // The constraint alternative also carries commands that write, so the test made in
            // show_command_name is repeated here.
            if (!std::holds_alternative<ast::ConstraintCommand::Show>(constraint.command.kind)) {
              return std::unexpected(std::string(kMutationOnReadPath));
            }
            return show_constraints(graph);
          },
          [](const auto&) -> Shown { return std::unexpected(std::string(kMutationOnReadPath)); },
      },
      command.kind);
}

}  // namespace ombrel::graph::languages::cypher::executor
