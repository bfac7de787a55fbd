/*
 * Runs the schema commands of Cypher: the SHOW listings on a read path over a const graph, and
 * index and constraint DDL on a mutation path that returns counters. Each path visits the command
 * variant and answers a command belonging to the other with an internal error, so is_schema_read
 * has to choose the path first. A listing settles its output items, builds one row per entry from
 * those items and takes the column names from the same items. Index DDL resolves its target to a
 * node type and properties, checks the write scope, and only then changes the graph; constraint
 * statements are handed on to their own executors.
 */
#include "ombrel/graph/languages/cypher/executor/ddl/schema_ddl.hpp"

#include <algorithm>
#include <cassert>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/overloaded.hpp"
#include "ombrel/graph/algorithms/text_index_store.hpp"
#include "ombrel/graph/algorithms/vector_index_registry.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/indexes.hpp"
#include "ombrel/graph/introspection/index_listing.hpp"
#include "ombrel/graph/languages/cypher/executor/ddl/constraint_ddl.hpp"
#include "ombrel/graph/languages/cypher/executor/detail/catalogue_rows.hpp"
#include "ombrel/graph/languages/cypher/executor/procedures/procedure_registry.hpp"
#include "ombrel/graph/languages/cypher/executor/scalar_functions/function_registry.hpp"
#include "ombrel/graph/languages/cypher/executor/ddl/show_ontology.hpp"
#include "ombrel/graph/languages/cypher/executor/write/write_scope.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using Command = ast::SchemaCommand;
using datatypes::Value;
using scalar_functions::function_registry::FunctionSpec;
using Shown = std::expected<ResultSet, std::string>;

// Returned as an error and not asserted, so a misrouted command fails its statement without
// stopping the process.
constexpr std::string_view kMutationOnReadPath =
    "internal: a schema mutation reached the read engine; is_schema_read must gate it";

// The SHOW command's own words; none for a command that writes.
std::optional<std::string_view> show_command_name(const Command& command) {
  // Concrete overloads win over the generic one at the end, so a command kind added later counts
  // as a write until it gets its own line here.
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
                          // All constraint commands share one alternative of the outer variant, so
                          // the inner kind has to be looked at to tell SHOW CONSTRAINTS from
                          // CREATE and DROP.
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
  // Requires at least `shown` columns. The columns past that number appear only when YIELD names
  // them.
  if (items.empty()) return detail::items_of_columns(columns.first(shown));
  for (const ast::YieldItem& item : items) {
    // The check is on the column's own name, not on an alias, and the first unknown name ends it
    // with the full list of columns as help.
    if (std::ranges::find(columns, item.name) == columns.end()) {
      return std::unexpected(
          fmt::format("{} does not yield '{}'. Available: {}", command, item.name, fmt::join(columns, ", ")));
    }
  }
  return items;
}

// The rows must have been built from these same items, as the column names are derived from them
// and nothing here compares the two.
ResultSet listing(std::vector<ResultRow> rows, std::span<const ast::YieldItem> items) {
  return ResultSet{std::move(rows), detail::output_names(items), std::nullopt};
}

// The unaliased items of every registry column of a catalogue procedure: SHOW INDEXES and
// SHOW CONSTRAINTS show the columns of db.indexes and db.constraints.
std::vector<ast::YieldItem> procedure_columns(std::string_view procedure) {
  // The name has to be a registered procedure. Callers pass fixed names, so a miss is a
  // programming error and not a user's mistake.
  const ProcedureEntry* entry = find_procedure(procedure);
  assert(entry != nullptr);
  return detail::items_of_columns(entry->yield_columns);
}

// The items are needed twice, to fill the rows and to name the columns, so they are built once and
// shared. Reading the columns from the registry keeps this listing in step with the procedure when
// a column is added there.
ResultSet show_indexes(const dir_graph::DirGraph& graph) {
  const std::vector<ast::YieldItem> items = procedure_columns("db.indexes");
  return listing(detail::index_rows(graph, items), items);
}

ResultSet show_constraints(const dir_graph::DirGraph& graph) {
  const std::vector<ast::YieldItem> items = procedure_columns("db.constraints");
  return listing(detail::constraint_rows(graph, items), items);
}

std::string_view procedure_mode(std::string_view name) {
  // The prefix is tested first, so a procedure under "table." reports WRITE whatever
  // is_mutating_procedure says of it.
  if (name.starts_with("table.")) return "WRITE";
  return is_mutating_procedure(name) ? "SCHEMA" : "READ";
}

// Every column is given as ANY? because only names are read from the entry. For a procedure p with
// columns a and b the text is p(config = {} :: MAP?) :: (a :: ANY?, b :: ANY?); the doubled braces
// in the format print as single ones.
std::string procedure_signature(const ProcedureEntry& entry) {
  std::vector<std::string> columns;
  columns.reserve(entry.yield_columns.size());
  for (const std::string_view column : entry.yield_columns) columns.push_back(fmt::format("{} :: ANY?", column));
  return fmt::format("{}(config = {{}} :: MAP?) :: ({})", entry.name, fmt::join(columns, ", "));
}

// Computes one cell on demand, so the signature is only formatted when that column is shown. A
// name it does not know gives no value.
std::optional<Value> procedure_column(const ProcedureEntry& entry, std::string_view column) {
  if (column == "name") return Value::string(entry.name);
  if (column == "description") return Value::string(entry.description);
  if (column == "mode") return Value::string(procedure_mode(entry.name));
  if (column == "worksOnSystem") return Value::boolean(false);
  if (column == "signature") return Value::string(procedure_signature(entry));
  return std::nullopt;
}

Shown show_procedures(const Command::ShowProcedures& command) {
  // Without YIELD the first 4 columns are shown. The items are checked before any row is built, so
  // a bad YIELD costs no work.
  auto items = checked_items("SHOW PROCEDURES", SHOW_PROCEDURES_COLUMNS, 4, command.yield_items);
  if (!items) return std::unexpected(std::move(items.error()));
  std::vector<ResultRow> rows;
  rows.reserve(PROCEDURES.size());
  // Rows keep the registry's order; nothing is sorted here, unlike in SHOW FUNCTIONS.
  for (const ProcedureEntry& entry : PROCEDURES) {
    rows.push_back(
        detail::row_of_items(*items, [&entry](std::string_view column) { return procedure_column(entry, column); }));
  }
  return listing(std::move(rows), *items);
}

// The counterpart of procedure_column for functions, with the same rule for unknown names.
std::optional<Value> function_column(const FunctionSpec& spec, std::string_view column) {
  if (column == "name") return Value::string(spec.name);
  if (column == "category") return Value::string(spec.category);
  if (column == "description") return Value::string(spec.description);
  if (column == "signature") return Value::string(spec.signature);
  // A function without aliases gives an empty list and not a missing value.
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
  // Pointers are sorted so that no spec is copied. They point into the catalogue, which has to
  // stay alive until the rows are built.
  std::vector<const FunctionSpec*> sorted;
  sorted.reserve(catalogue.size());
  for (const FunctionSpec& spec : catalogue) sorted.push_back(&spec);
  // Ordered by name; the stable sort keeps specs of equal name in catalogue order, so the listing
  // comes out the same each time.
  std::ranges::stable_sort(sorted, {}, [](const FunctionSpec* spec) { return spec->name; });
  std::vector<ResultRow> rows;
  rows.reserve(sorted.size());
  for (const FunctionSpec* spec : sorted) {
    rows.push_back(
        detail::row_of_items(*items, [spec](std::string_view column) { return function_column(*spec, column); }));
  }
  return listing(std::move(rows), *items);
}


// The index DDL.

using Counted = std::expected<MutationStats, std::string>;
using introspection::index_name;

// The mirror of the read path's message, for a SHOW that arrives at the mutation engine.
constexpr std::string_view kReadReachedMutation =
    "internal: SHOW INDEXES / SHOW PROCEDURES / SHOW FUNCTIONS / SHOW CONSTRAINTS are reads and must not reach the "
    "mutation engine";

// All other counters keep their default values, so the statement reports index changes and nothing
// else.
MutationStats indexes_added(std::uint64_t count) {
  MutationStats stats;
  stats.indexes_added = count;
  return stats;
}

MutationStats indexes_removed(std::uint64_t count) {
  MutationStats stats;
  stats.indexes_removed = count;
  return stats;
}

// The caller passes the statement's words, so that CREATE and DROP share one text.
std::string relationship_index_refusal(std::string_view statement, const ast::DdlTarget::Relationship& target) {
  return fmt::format(
      "{} on a relationship pattern is not supported: Ombrel indexes node properties only, so there is no index to "
      "create on relationship type '{}'. Relationship properties are still queryable \u2014 they are scanned, not "
      "indexed.",
      statement, target.rel_type);
}

// The switch has no default, which lets the compiler warn when a new enumerator lacks a word; the
// return after it covers values outside the enumeration.
std::string_view ddl_word(ast::DdlIndexType type) {
  switch (type) {
    case ast::DdlIndexType::Unspecified: return "INDEX";
    case ast::DdlIndexType::Range: return "RANGE";
    case ast::DdlIndexType::Text: return "TEXT";
    case ast::DdlIndexType::Point: return "POINT";
    case ast::DdlIndexType::Fulltext: return "FULLTEXT";
    case ast::DdlIndexType::Vector: return "VECTOR";
    case ast::DdlIndexType::Lookup: return "LOOKUP";
  }
  return "INDEX";
}

// Each text says what serves the same need instead, so that the refusal leaves the user with a way
// forward.
std::string_view unsupported_explanation(ast::DdlIndexType type) {
  switch (type) {
    case ast::DdlIndexType::Unspecified:
    case ast::DdlIndexType::Range: return "This index type is supported; reaching this message is a bug.";
    case ast::DdlIndexType::Text:
      return "Neo4j's TEXT index accelerates `CONTAINS` / `STARTS WITH` / `ENDS WITH`, which Ombrel serves without "
             "one (they scan, and a string index already gives prefix pushdown). For *ranked* retrieval \u2014 which "
             "is what most callers reach for TEXT expecting \u2014 build a BM25 index instead: your binding's "
             "build_text_index(node_type, property), then `text_bm25(n, 'property', 'query')` in Cypher.";
    case ast::DdlIndexType::Point:
      return "Ombrel has no point index. Spatial predicates and the spatial-join optimiser work on WKT/geometry "
             "properties without one.";
    case ast::DdlIndexType::Fulltext:
      return "Ombrel has BM25 full-text indexes, but they are not created through Cypher DDL: Neo4j's FULLTEXT index "
             "spans several labels and properties and is addressed by name, while Ombrel's covers one property of "
             "one node type. Every binding builds one with its build_text_index(node_type, property) operation; "
             "order results with `text_bm25(n, 'property', 'query')`, and `SHOW INDEXES` lists a built one as type "
             "FULLTEXT.";
    case ast::DdlIndexType::Vector:
      return "Ombrel has vector indexes, but they are not created through Cypher DDL: one needs an existing "
             "embedding store and HNSW build parameters. Every binding builds one with its "
             "build_vector_index(node_type, text_column, ...) operation.";
    case ast::DdlIndexType::Lookup:
      return "Ombrel has no token-lookup index to create: label and relationship-type lookup is always indexed "
             "automatically (`type_indices`), so a LOOKUP index would be redundant.";
  }
  return "";
}

// The final text is made of the type's keyword, its explanation and a pointer to SHOW INDEXES. For
// LOOKUP it starts with CREATE LOOKUP INDEX is not supported.
std::string unsupported_index_type(ast::DdlIndexType type) {
  return fmt::format("CREATE {} INDEX is not supported. {} Run `SHOW INDEXES` to see what is installed.",
                     ddl_word(type), unsupported_explanation(type));
}

std::string index_exists(std::string_view name) {
  return fmt::format(
      "an index named '{}' already exists. Add IF NOT EXISTS to make this statement a no-op, or DROP it first.", name);
}

// Offers the same statement without the block. The separator carries the variable, so label L with
// properties a and b gives FOR (n:L) ON (n.a, n.b).
std::string options_refusal(std::string_view label, std::span<const std::string> properties) {
  return fmt::format(
      "OPTIONS {{ ... }} on CREATE INDEX is not supported: Ombrel has no index providers or per-index configuration "
      "to apply. Remove the OPTIONS block \u2014 `CREATE INDEX FOR (n:{}) ON (n.{})` creates the index.",
      label, fmt::join(properties, ", n."));
}

// A persistent index that found no string value on a type holding nodes is taken back, as
// it could never serve a lookup.
std::expected<void, std::string> keep_persistent_index(dir_graph::DirGraph& graph, std::string_view label,
                                                       const std::string& property, std::uint64_t indexed) {
  const auto nodes = graph.type_indices.get(label);
  // Zero indexed values says something about the column only if there were nodes to read. On a
  // missing or empty type the index is kept, as strings may still be written there.
  if (indexed > 0 || !nodes.has_value() || nodes->empty()) return {};
  (void)dir_graph::drop_index(graph, label, property);
  return std::unexpected(fmt::format(
      "CREATE INDEX on a disk-backed graph indexed no values for '{0}.{1}'. Persistent property indexes cover string "
      "columns; '{1}' is either absent from {0} or not stored as a string. Check `describe()` for the column's type, "
      "or use an in-memory / mapped graph, where every property type is indexable.",
      label, property));
}

// Requires exactly one property; create_index_statement sends longer lists to create_composite and
// refuses an empty one.
Counted create_single_index(dir_graph::DirGraph& graph, std::string_view label, const ast::CreateIndex& index) {
  const std::string& property = index.properties[0];
  const bool range = index.index_type == ast::DdlIndexType::Range;
  if (dir_graph::has_any_index(graph, label, property)) {
    // Without IF NOT EXISTS an index of any kind on the property blocks the statement, and the
    // message names it canonically.
    if (!index.if_not_exists) return std::unexpected(index_exists(index_name(label, index.properties)));
    if (!range) return MutationStats{};
  }
  // The routed call picks the kind of index and returns the number of values it indexed together
  // with a flag, true for a persistent index. Only that kind can come out empty for want of string
  // values, so only then is the count examined.
  const auto created = dir_graph::create_property_index_routed(graph, label, property);
  if (!created) return std::unexpected(created.error());
  if (created->second) {
    if (auto kept = keep_persistent_index(graph, label, property, created->first); !kept) {
      return std::unexpected(std::move(kept.error()));
    }
  }
  // A RANGE request builds on the property index made above and declares the range index after it.
  if (!range) return indexes_added(1);
  if (auto declared = dir_graph::declare_range_index(graph, label, property); !declared) {
    return std::unexpected(declared.error().message());
  }
  // Two indexes are counted, the property index and the range index over it.
  return indexes_added(2);
}

Counted create_composite(dir_graph::DirGraph& graph, std::string_view label, const ast::CreateIndex& index) {
  // Refused before the existence check, so a composite RANGE request gets this answer even if an
  // equality index on the same properties exists.
  if (index.index_type == ast::DdlIndexType::Range) {
    return std::unexpected(fmt::format(
        "CREATE RANGE INDEX over {} properties is not supported: Ombrel's range index is B-tree over a single "
        "property. Use `CREATE INDEX FOR (n:{}) ON (n.{})` for a composite equality index, or one `CREATE RANGE "
        "INDEX` per property.",
        index.properties.size(), label, fmt::join(index.properties, ", n.")));
  }
  // IF NOT EXISTS ends here with all counters 0, before the type is checked for whether it may
  // carry an index at all.
  if (dir_graph::has_composite_index(graph, label, index.properties)) {
    if (index.if_not_exists) return MutationStats{};
    // The name is taken from the composite key's own property list and not from the statement, so
    // that it names the index under the key it is stored by.
    return std::unexpected(index_exists(index_name(label, dir_graph::composite_key(label, index.properties).second)));
  }
  // Has to come before the declaration, since it decides whether this node type may be indexed at
  // all and its refusal must leave the graph unchanged.
  if (auto refused = dir_graph::reject_secondary_only_index_type(graph, label); !refused) {
    return std::unexpected(std::move(refused.error()));
  }
  if (auto declared = dir_graph::declare_composite_index(graph, label, index.properties); !declared) {
    return std::unexpected(declared.error().message());
  }
  return indexes_added(1);
}

Counted create_index_statement(dir_graph::DirGraph& graph, const ast::CreateIndex& index) {
  // Relationship targets leave first, which is what makes the plain std::get of a node target
  // below valid.
  if (const auto* relationship = std::get_if<ast::DdlTarget::Relationship>(&index.target.kind)) {
    return std::unexpected(relationship_index_refusal("CREATE INDEX", *relationship));
  }
  const std::string& label = std::get<ast::DdlTarget::Node>(index.target.kind).label;
  // The write scope is enforced before any other check on the node type, so a statement outside it
  // learns nothing about which indexes exist there.
  if (auto scoped = write_scope::enforce_write_scope(graph, label); !scoped) {
    return std::unexpected(std::move(scoped.error()));
  }
  if (index.has_options) return std::unexpected(options_refusal(label, index.properties));
  // The single-index path reads the first property unconditionally, so an empty list has to stop
  // here.
  if (index.properties.empty()) return std::unexpected(std::string("CREATE INDEX requires at least one property"));
  if (index.properties.size() == 1) return create_single_index(graph, label, index);
  return create_composite(graph, label, index);
}

// The node type and properties an index statement addresses.
struct IndexTarget {
  // Both forms of DROP INDEX, by name and by descriptor, are reduced to this, so the code that
  // drops needs no knowledge of the form used.
  std::string label;
  std::vector<std::string> properties;
};

std::string unknown_index_name(const dir_graph::DirGraph& graph, std::string_view name) {
  std::vector<std::string> names;
  for (introspection::IndexInfo& listed : introspection::collect_indexes_structured(graph)) {
    // Only neighbours are compared, so a run such as a, a, b is listed as a, b. Several kinds of
    // index on one property can carry the same name, and the comparison comes before the move that
    // empties it.
    if (names.empty() || names.back() != listed.name) names.push_back(std::move(listed.name));
  }
  const std::string installed =
      names.empty() ? std::string("no indexes are installed") : fmt::format("installed: {}", fmt::join(names, ", "));
  return fmt::format(
      "no index named '{}' exists. Ombrel index names are canonical \u2014 'Label.property' for a single property, "
      "'Label.(a,b)' for composite \u2014 and a name given to CREATE INDEX is not stored; {}. Use the canonical name, "
      "or the descriptor form `DROP INDEX FOR (n:Label) ON (n.property)`.",
      name, installed);
}

// The first listed index of that name; none when there is none.
std::optional<IndexTarget> listed_index(const dir_graph::DirGraph& graph, std::string_view name) {
  for (introspection::IndexInfo& listed : introspection::collect_indexes_structured(graph)) {
    // An entry without a label is passed over, as its first label is read on the next line.
    if (listed.name != name || listed.labels_or_types.empty()) continue;
    return IndexTarget{std::move(listed.labels_or_types[0]), std::move(listed.properties)};
  }
  return std::nullopt;
}

// The target of DROP INDEX; none for a name no index has.
std::expected<std::optional<IndexTarget>, std::string> drop_target(const dir_graph::DirGraph& graph,
                                                                   const ast::DropIndexSelector& selector) {
  // A name is looked up among the installed indexes, so an unknown one gives an empty result and
  // not an error; the caller decides by IF EXISTS.
  if (const auto* named = std::get_if<ast::DropIndexSelector::Name>(&selector.kind)) {
    return listed_index(graph, named->name);
  }
  const auto& descriptor = std::get<ast::DropIndexSelector::Descriptor>(selector.kind);
  if (const auto* relationship = std::get_if<ast::DdlTarget::Relationship>(&descriptor.target.kind)) {
    return std::unexpected(relationship_index_refusal("DROP INDEX", *relationship));
  }
  // The descriptor is taken as written and not checked against the installed indexes. Whether
  // anything was there shows only in the number dropped.
  return IndexTarget{std::get<ast::DdlTarget::Node>(descriptor.target.kind).label, descriptor.properties};
}

// Drops every index on the target (equality or persistent, range, text, vector; or the
// composite) and counts those that were there.
std::expected<std::uint64_t, std::string> drop_indexes_of(dir_graph::DirGraph& graph, const IndexTarget& target) {
  // Any list that is not a single property goes to the composite store, which holds at most one
  // index to drop, so the count is 0 or 1.
  if (target.properties.size() != 1) {
    auto dropped = dir_graph::drop_composite_index(graph, target.label, target.properties);
    if (!dropped) return std::unexpected(dropped.error().message());
    return *dropped ? 1 : 0;
  }
  const std::string& property = target.properties[0];
  const auto equality = dir_graph::drop_index(graph, target.label, property);
  if (!equality) return std::unexpected(equality.error());
  const auto range = dir_graph::drop_range_index(graph, target.label, property);
  if (!range) return std::unexpected(range.error().message());
  const bool text = algorithms::drop_text_index(graph, target.label, property);
  const bool vector = algorithms::drop_vector_index(graph, target.label, property);
  // Each term is 1 when that kind was there. A property with an equality and a range index but no
  // text or vector index gives 1 + 1 + 0 + 0 = 2, even if the statement gave just one name.
  return std::uint64_t{*equality} + std::uint64_t{*range} + std::uint64_t{text} + std::uint64_t{vector};
}

Counted drop_index_statement(dir_graph::DirGraph& graph, const ast::DropIndex& drop) {
  const auto target = drop_target(graph, drop.selector);
  if (!target) return std::unexpected(target.error());
  // Only the lookup by name can end without a target, so the selector is sure to hold a name when
  // the message below reads it.
  if (!target->has_value()) {
    if (drop.if_exists) return MutationStats{};
    return std::unexpected(
        unknown_index_name(graph, std::get<ast::DropIndexSelector::Name>(drop.selector.kind).name));
  }
  const IndexTarget& resolved = **target;
  // The scope can only be checked now, because a name has to be resolved before the node type it
  // belongs to is known.
  if (auto scoped = write_scope::enforce_write_scope(graph, resolved.label); !scoped) {
    return std::unexpected(std::move(scoped.error()));
  }
  const auto removed = drop_indexes_of(graph, resolved);
  if (!removed) return std::unexpected(removed.error());
  // Reached mainly by the descriptor form, whose target was never looked up. Under IF EXISTS the
  // same case succeeds with a count of 0.
  if (*removed == 0 && !drop.if_exists) {
    return std::unexpected(
        fmt::format("no index named '{}' exists. Run `SHOW INDEXES` to list the installed indexes.",
                    index_name(resolved.label, resolved.properties)));
  }
  return indexes_removed(*removed);
}

// Only CREATE gets the interrupt, as its scan of stored data can run long.
Counted constraint_statement(dir_graph::DirGraph& graph, const ast::ConstraintCommand& command,
                             const InterruptContext& interrupt) {
  return std::visit(common::Overloaded{
                        [&](const ast::ConstraintCommand::Create& create) {
                          return execute_create_constraint(graph, create.constraint, interrupt);
                        },
                        [&](const ast::ConstraintCommand::Drop& drop) { return execute_drop_constraint(graph, drop); },
                        [](const ast::ConstraintCommand::Show&) -> Counted {
                          // SHOW CONSTRAINTS shares the constraint alternative with CREATE and
                          // DROP, so it has to be turned away here; the generic branch of the
                          // dispatcher never sees it.
                          return std::unexpected(std::string(kReadReachedMutation));
                        },
                    },
                    command.kind);
}

}  // namespace

// Callers use this to choose between the two entry points below; it reads only the command and
// needs no graph.
bool is_schema_read(const Command& command) { return show_command_name(command).has_value(); }

// Takes the graph as const, so no listing can change it. The branches spell out their return type
// where needed, because std::visit requires the same one from all of them.
std::expected<ResultSet, std::string> execute_schema_read(const dir_graph::DirGraph& graph, const Command& command) {
  return std::visit(
      common::Overloaded{
          [&](const Command::ShowIndexes&) -> Shown { return show_indexes(graph); },
          [&](const Command::ShowOntology&) -> Shown { return show_ontology_result_set(graph); },
          [](const Command::ShowProcedures& show) { return show_procedures(show); },
          [](const Command::ShowFunctions& show) { return show_functions_result_set(show); },
          [&](const Command::Constraint& constraint) -> Shown {
            // The outer alternative alone does not prove a read: CREATE and DROP CONSTRAINT arrive
            // under it too and are refused before the listing is built.
            if (!std::holds_alternative<ast::ConstraintCommand::Show>(constraint.command.kind)) {
              return std::unexpected(std::string(kMutationOnReadPath));
            }
            return show_constraints(graph);
          },
          [](const auto&) -> Shown { return std::unexpected(std::string(kMutationOnReadPath)); },
      },
      command.kind);
}

// Returns the counters of the one statement it ran, or the text of its refusal. The interrupt is
// borrowed for the call and used by constraint statements alone.
std::expected<MutationStats, std::string> dispatch_schema_mutation(dir_graph::DirGraph& graph, const Command& command,
                                                                 const InterruptContext& interrupt) {
  return std::visit(
      common::Overloaded{
          [&](const Command::CreateIndex& create) { return create_index_statement(graph, create.index); },
          [](const Command::UnsupportedIndexType& unsupported) -> Counted {
            // An index type that cannot be created through DDL is a command of its own, so it is
            // answered with its explanation without touching the graph.
            return std::unexpected(unsupported_index_type(unsupported.index_type));
          },
          [&](const Command::DropIndex& drop) { return drop_index_statement(graph, drop.index); },
          [&](const Command::Constraint& constraint) {
            return constraint_statement(graph, constraint.command, interrupt);
          },
          [](const auto&) -> Counted { return std::unexpected(std::string(kReadReachedMutation)); },
      },
      command.kind);
}

}  // namespace ombrel::graph::languages::cypher::executor
