/*
 * Loads a table as nodes of one type, turning each row with a usable id into one creation or
 * update. add_nodes first settles names, key fields, mode and columns and has the rows validated,
 * and only then installs the type's metadata and schema. A LoadPlan carries those choices to
 * queue_rows, which looks each id up in the id index and hands the action to a BatchProcessor. The
 * processor may write while rows are still being queued, so columns, stamps and the fold must be
 * ready before the loop. Afterwards the id index and the fold are brought up to date from the
 * processor's totals.
 */
#include "ombrel/graph/mutation/add_nodes.hpp"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ombrel/datatypes/value_hash.hpp"
#include "ombrel/datatypes/value_text.hpp"
#include "ombrel/graph/dir_graph/abstract_classes.hpp"
#include "ombrel/graph/dir_graph/auto_id.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/id_index.hpp"
#include "ombrel/graph/dir_graph/indexes.hpp"
#include "ombrel/graph/dir_graph/labels.hpp"
#include "ombrel/graph/dir_graph/node_write.hpp"
#include "ombrel/graph/mutation/batch_processor.hpp"
#include "ombrel/graph/mutation/node_type_install.hpp"
#include "ombrel/graph/mutation/reference_cells.hpp"
#include "ombrel/graph/mutation/row_validation.hpp"
#include "ombrel/graph/mutation/update_fold.hpp"

namespace ombrel::graph::mutation {
namespace {

using datatypes::DataFrame;
using datatypes::Kind;
using datatypes::Value;
using dir_graph::DirGraph;
using storage::InternedKey;

// Puts the node type, four fixed names and the table's column names to the interner in one call,
// so a bad name anywhere refuses the load before any part of it is written.
std::expected<void, std::string> check_names(const DirGraph& graph, const DataFrame& table,
                                             std::string_view node_type) {
  std::vector<std::string> names = {std::string(node_type), "_provisional", "updated_at", "git_sha", "modified_by"};
  for (const std::string& name : table.get_column_names()) names.push_back(name);
  // The views are taken after the last push_back: a growing vector moves its strings, and the
  // characters of short ones move with them, which would leave earlier views dangling.
  const std::vector<std::string_view> views(names.begin(), names.end());
  if (auto checked = graph.interner.validate_names(views); !checked) return std::unexpected(checked.error().message());
  return {};
}

// `argument` is the parameter the caller has to change and is also used in the advice. With 3
// nodes keyed by 'code' and unique_id_field 'sku', the text says "already has 3 nodes keyed by
// 'code'" and ends by suggesting unique_id_field='code'.
std::string key_field_refusal(std::string_view node_type, std::size_t nodes, std::string_view stored,
                              std::string_view declared, std::string_view argument) {
  return fmt::format(
      "add_nodes: node type '{0}' already has {1} {2} keyed by '{3}'; declaring '{4}' as its {5} would leave those "
      "nodes unreachable by their '{4}' value. Nothing was written. Reload with {5}='{3}', or delete the existing "
      "nodes of type '{0}' first.",
      node_type, nodes, nodes == 1 ? "node" : "nodes", stored, declared, argument);
}

// Returns a copy, so the result does not depend on the alias map staying unchanged.
std::string alias_or(const dir_graph::TextMap<std::string>& aliases, std::string_view node_type,
                     std::string_view fallback) {
  const auto found = aliases.find(node_type);
  return found != aliases.end() ? found->second : std::string(fallback);
}

// Once a type has nodes, a load must name the id (and any title) field they are keyed by.
std::expected<void, std::string> check_key_fields(const DirGraph& graph, std::string_view node_type,
                                                  std::string_view id_field,
                                                  std::optional<std::string_view> title_field) {
  const auto nodes = graph.type_indices.get(node_type);
  const std::size_t count = nodes.has_value() ? nodes->size() : 0;
  if (count == 0) return {};
  // The built-in name "id" passes without a look at the aliases. Another name must equal the
  // type's alias, or "id" when it has none, so a populated type without an alias refuses 'sku'.
  // The title check below follows the same pattern with "title".
  if (id_field != "id") {
    const std::string stored = alias_or(*graph.id_field_aliases, node_type, "id");
    if (stored != id_field) return std::unexpected(key_field_refusal(node_type, count, stored, id_field, "unique_id_field"));
  }
  if (title_field.has_value() && *title_field != "title") {
    const std::string stored = alias_or(*graph.title_field_aliases, node_type, "title");
    if (stored != *title_field) {
      return std::unexpected(key_field_refusal(node_type, count, stored, *title_field, "node_title_field"));
    }
  }
  return {};
}

// The match is exact and case-sensitive: an absent mode means Update, but an empty text or
// "Update" is refused.
std::expected<ConflictMode, std::string> parse_conflict_mode(std::optional<std::string_view> text) {
  if (!text.has_value() || *text == "update") return ConflictMode::Update;
  if (*text == "replace") return ConflictMode::Replace;
  if (*text == "skip") return ConflictMode::Skip;
  if (*text == "preserve") return ConflictMode::Preserve;
  if (*text == "sum") return ConflictMode::Sum;
  return std::unexpected(fmt::format(
      "Unknown conflict handling mode: '{}'. Valid options: 'update' (default), 'replace', 'skip', 'preserve', 'sum'",
      *text));
}

// A position past the end of `columns` counts as not found, so a returned position can index
// `columns` without a further check.
std::optional<std::size_t> column_position(const DataFrame& table, std::string_view name) {
  const auto found = table.column_index.find(std::string(name));
  if (found == table.column_index.end() || found->second >= table.columns.size()) return std::nullopt;
  return found->second;
}

// An absent result and a null value are different outcomes, and queue_rows counts them separately.
// `column` is not checked here; it has to come from column_position.
std::optional<Value> cell(const DataFrame& table, std::size_t column, std::size_t row) {
  return table.columns[column].get_value(row);
}

// The first column's length stands for the whole table, and a table without columns has zero rows.
std::size_t row_count(const DataFrame& table) {
  return table.columns.empty() ? 0 : datatypes::column_length(table.columns.front().data);
}

// The id and title columns are left out because a node action carries those two values in fields
// of their own. The remaining columns keep the table's order.
std::vector<PropertyColumn> node_property_columns(const DataFrame& table, std::string_view id_field,
                                                  std::string_view title_field) {
  std::vector<PropertyColumn> columns;
  for (const std::string& name : table.get_column_names()) {
    if (name == id_field || name == title_field) continue;
    if (const auto position = column_position(table, name)) columns.emplace_back(name, *position);
  }
  return columns;
}

void describe_skipped_rows(std::vector<std::string>& notes, std::size_t nulls, std::size_t unusable,
                           std::string_view id_field) {
  if (nulls > 0) notes.push_back(fmt::format("Skipped {} rows: null values in ID field '{}'", nulls, id_field));
  if (unusable > 0) {
    // Doubled braces print as single ones, so for the id field 'sku' the advice reads
    // column_types={'sku': 'int64'}.
    notes.push_back(fmt::format(
        "Skipped {0} rows: no usable value in ID field '{1}' \u2014 the cell was empty, or held something the "
        "column's stored key type cannot represent. If the ids are integers, pass column_types={{'{1}': 'int64'}}; "
        "if they are text, pass column_types={{'{1}': 'string'}}. Both change the stored key type, so name the one "
        "the ids actually are",
        unusable, id_field));
  }
}

// Builds one row's property pairs. Null and unreadable cells give no pair, so under Update such a
// cell leaves the node's stored value alone instead of erasing it. With cells a=1 and b=null and a
// stamp a=9, the result is just a=9.
std::vector<storage::KeyValue> row_pairs(const DataFrame& table, const std::vector<std::pair<InternedKey, std::size_t>>& columns,
                                         const std::vector<Stamp>& stamps, std::size_t row) {
  std::vector<storage::KeyValue> pairs;
  pairs.reserve(columns.size() + stamps.size());
  for (const auto& [key, column] : columns) {
    auto value = cell(table, column, row);
    if (value.has_value() && !value->is_null()) pairs.emplace_back(key, std::move(*value));
  }
  for (const auto& [key, value] : stamps) {
    // A stamp wins over a column of the same key; erasing first keeps the key from appearing twice
    // in the row.
    std::erase_if(pairs, [&](const storage::KeyValue& pair) { return pair.first == key; });
    pairs.emplace_back(key, value);
  }
  return pairs;
}

// The choices add_nodes has settled before the row loop. The views borrow the caller's arguments
// and `titles` points at a local of add_nodes, so a plan must not outlive that call.
struct LoadPlan {
  std::string_view node_type;
  std::string_view id_field;
  std::string title_field;
  bool title_given;
  ConflictMode mode;
  std::size_t id_column;
  std::size_t title_column;
  std::size_t rows;
  const std::vector<Value>* titles;  // the resolved titles when the id is the title; may be null
};

// The row loop: one action per row with a usable id. Gives (maximum id, nulls, unusable).
struct RowCounts {
  // Stays 0 when no row has an id that counted_id accepts.
  std::uint32_t max_id = 0;
  std::size_t nulls = 0;
  std::size_t unusable = 0;
};

// Rows are matched against the id index as it stands during the loop; add_nodes brings it up to
// date only after the batch has executed. A full chunk is written from inside add_action, so an
// error here can come after earlier chunks were applied.
std::expected<RowCounts, std::string> queue_rows(DirGraph& graph, const DataFrame& table, const LoadPlan& plan,
                                                 const std::vector<std::pair<InternedKey, std::size_t>>& columns,
                                                 const std::vector<Stamp>& stamps, BatchProcessor& batch,
                                                 UpdateFold& fold) {
  RowCounts counts;
  for (std::size_t row = 0; row < plan.rows; ++row) {
    auto id = cell(table, plan.id_column, row);
    if (!id.has_value()) {
      ++counts.unusable;
      continue;
    }
    if (id->is_null()) {
      ++counts.nulls;
      continue;
    }
    // Rows that will only update a node count towards the maximum too. This has to happen before
    // the id is moved into a creation.
    if (const auto counted = dir_graph::counted_id(*id)) counts.max_id = std::max(counts.max_id, *counted);
    // `titles` is indexed by table row, not by queued action, so skipped rows do not shift it. A
    // title cell that cannot be read becomes a null title.
    Value title = plan.titles != nullptr ? (*plan.titles)[row] : cell(table, plan.title_column, row).value_or(Value::null());
    std::vector<storage::KeyValue> pairs = row_pairs(table, columns, stamps, row);
    NodeAction action;
    if (const auto node = graph.id_indices.lookup(plan.node_type, *id)) {
      // The fold hears of the node while this row's update is not even queued, so before a flush
      // can write that update.
      fold.note_update(graph, plan.node_type, *node);
      // Without a named title column an update carries no title, so reloading by id alone does not
      // replace an existing title with the id. A creation does take the id column's value as its
      // title.
      action = NodeUpdate{std::move(pairs), plan.title_given ? std::optional(std::move(title)) : std::nullopt, *node,
                          plan.mode};
    } else {
      action = NodeCreation{std::string(plan.node_type), std::move(pairs), std::move(*id), std::move(title)};
    }
    if (auto added = batch.add_action(std::move(action), graph); !added) return std::unexpected(std::move(added.error()));
  }
  return counts;
}

}  // namespace

std::expected<void, std::string> prepare_disk_mutation(storage::backend::GraphBackend& storage) {
  auto* disk = std::get_if<storage::disk::DiskGraph>(&storage.storage_mut());
  if (disk == nullptr) return {};
  if (auto leased = disk->prepare_mutation(); !leased) {
    return std::unexpected(fmt::format("disk mutation lease failed: {}", leased.error().message()));
  }
  return {};
}

// The order of the steps matters: refusals come first, then metadata and schema, then the rows,
// then the indexes that depend on the final counts.
std::expected<NodeOperationReport, std::string> add_nodes(DirGraph& graph, DataFrame table, std::string_view node_type,
                                                          std::string_view unique_id_field,
                                                          std::optional<std::string_view> node_title_field,
                                                          std::optional<std::string_view> conflict_handling) {
  const auto scope = graph.backend.begin_query();
  if (auto checked = check_names(graph, table, node_type); !checked) return std::unexpected(std::move(checked.error()));
  if (auto concrete = dir_graph::reject_abstract_create(graph, node_type); !concrete) {
    return std::unexpected(fmt::format("add_nodes: {}", concrete.error()));
  }
  if (auto checked = check_key_fields(graph, node_type, unique_id_field, node_title_field); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  // The lease follows the name, abstract-type and key-field checks, so a load they refuse never
  // takes it.
  if (auto prepared = prepare_disk_mutation(graph.backend.innermost_mut()); !prepared) return std::unexpected(std::move(prepared.error()));
  const auto mode = parse_conflict_mode(conflict_handling);
  if (!mode) return std::unexpected(std::move(mode.error()));
  if (auto pending = dir_graph::run_pending_index_rebuild(graph); !pending) return std::unexpected(pending.error().message());
  // With no title field given the id field serves as title, and `title_given` remembers the
  // difference for updates. The two zero positions are placeholders until the columns are found
  // below.
  LoadPlan plan{node_type, unique_id_field, std::string(node_title_field.value_or(unique_id_field)),
                node_title_field.has_value(), *mode, 0, 0, row_count(table), nullptr};
  const auto id_column = column_position(table, unique_id_field);
  if (!id_column.has_value()) {
    return std::unexpected(fmt::format("Column '{}' not found in DataFrame. Available columns: [{}]", unique_id_field,
                                       fmt::join(table.get_column_names(), ", ")));
  }
  plan.id_column = *id_column;
  std::vector<std::string> notes;
  // queue_rows decides between update and creation by this index, so it has to exist before the
  // loop.
  dir_graph::build_id_index(graph, node_type);
  const auto title_column = column_position(table, plan.title_field);
  if (!title_column.has_value()) return std::unexpected(fmt::format("Column '{}' not found", plan.title_field));
  plan.title_column = *title_column;
  resolve_reference_cells(graph.backend, table, plan.id_column);
  // Resolved titles are needed just when one column is both id and title. `titles` owns them, and
  // the plan and the validation rows only point at it, so it must stay alive through queue_rows.
  const auto titles =
      plan.title_column == plan.id_column ? resolved_id_titles(graph.backend, table, plan.id_column, plan.rows) : std::nullopt;
  if (titles.has_value()) plan.titles = &*titles;
  // Cleared before validation so that a violation left by an earlier load cannot be taken for one
  // of this load.
  graph.last_violation.reset();
  const LoadRows rows{table, node_type, unique_id_field, plan.title_field, plan.id_column, plan.title_column, plan.titles, plan.rows};
  // Row validation is the last gate before the type's metadata and schema are installed.
  if (auto valid = validate_rows(graph, rows); !valid) return std::unexpected(std::move(valid.error()));

  install_node_type_metadata(graph, node_type, table, unique_id_field, plan.title_field, plan.title_given, notes);
  const std::vector<PropertyColumn> property_columns = node_property_columns(table, unique_id_field, plan.title_field);
  const std::vector<Stamp> stamps = install_type_schema(graph, node_type, property_columns);
  // Each name becomes a key once here, so the row loop works with keys and positions and does no
  // name lookups per cell.
  std::vector<std::pair<InternedKey, std::size_t>> columns;
  columns.reserve(property_columns.size());
  for (const auto& [name, position] : property_columns) columns.emplace_back(InternedKey::from_name(name), position);

  // Sized by table rows, skipped ones included: a 1000-row table is loaded in chunked mode even if
  // some rows have no id.
  BatchProcessor batch(plan.rows);
  // Made before queue_rows, because a chunked load already changes nodes inside that loop.
  UpdateFold fold = UpdateFold::for_batch(graph, node_type, plan.rows);
  const auto counts = queue_rows(graph, table, plan, columns, stamps, batch, fold);
  if (!counts) return std::unexpected(std::move(counts.error()));
  // Taking the maximum means a load of low ids never moves the next automatic id backwards.
  graph.next_auto_id = std::max(graph.next_auto_id, dir_graph::auto_id_after(counts->max_id));
  describe_skipped_rows(notes, counts->nulls, counts->unusable, unique_id_field);
  // The totals include the chunks that were already flushed while rows were being queued.
  const auto totals = std::move(batch).execute(graph);
  if (!totals) return std::unexpected(std::move(totals.error()));
  // The appended ids are folded in when possible. Otherwise the index is dropped first, so that
  // the build starts with no index for the type.
  if (!dir_graph::fold_appended_ids_into_index(graph, node_type, totals->created)) {
    graph.id_indices.remove(node_type);
    dir_graph::build_id_index(graph, node_type);
  }
  if (auto folded = std::move(fold).fold_or_rebuild(graph, node_type, totals->created, totals->updated); !folded) {
    return std::unexpected(folded.error().message());
  }
  dir_graph::stamp_ontology_closure_on_tail(graph, node_type, totals->created);

  NodeOperationReport report;
  report.timestamp = dir_graph::wall_clock_timestamp(false);
  report.nodes_created = totals->created;
  report.nodes_updated = totals->updated;
  // Only rows without a usable id count as skipped. Of 10 rows with 2 null ids, 3 matches under
  // "skip" and 5 new ids, the report says 5 created, 0 updated and 2 skipped.
  report.nodes_skipped = counts->nulls + counts->unusable;
  // Covers the time spent applying chunks, not validation or index work; 0.25 seconds is reported
  // as 250.
  report.processing_time_ms = totals->seconds * 1000;
  report.errors = std::move(notes);
  ++graph.generation;
  return report;
}

}  // namespace ombrel::graph::mutation
