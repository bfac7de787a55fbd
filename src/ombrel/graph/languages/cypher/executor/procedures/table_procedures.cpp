#include "ombrel/graph/languages/cypher/executor/procedures/table_procedures.hpp"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ombrel/datatypes/value_text.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/id_index.hpp"
#include "ombrel/graph/languages/cypher/executor/mutation_stats.hpp"
#include "ombrel/graph/storage/backend/node_ref_resolver.hpp"
#include "ombrel/graph/languages/cypher/executor/write/set_row.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using datatypes::Kind;
using datatypes::OmError;
using datatypes::PropMap;
using datatypes::Value;
using dir_graph::DirGraph;

// The node whose table is edited, and the names the edit uses.
struct TableTarget {
  std::string property;
  std::string key;
  std::uint32_t node = 0;
};

std::expected<TableTarget, std::string> find_target(DirGraph& graph, std::string_view procedure,
                                                    const PropMap& params) {
  auto type = require_str(params, "type", procedure);
  if (!type) return std::unexpected(std::move(type.error()));
  auto property = require_str(params, "property", procedure);
  if (!property) return std::unexpected(std::move(property.error()));
  auto key = require_str(params, "key", procedure);
  if (!key) return std::unexpected(std::move(key.error()));
  const Value* id = params.get("id");
  if (id == nullptr) return std::unexpected(fmt::format("CALL {}: missing parameter 'id'", procedure));
  dir_graph::build_id_index(graph, *type);
  const auto node = dir_graph::lookup_by_id_normalized(graph, *type, *id);
  if (!node) {
    return std::unexpected(fmt::format("CALL {}: no {} node with id {}", procedure, *type, datatypes::to_string(*id)));
  }
  return TableTarget{std::move(*property), std::move(*key), *node};
}

// The list the property holds now: none yet (absent or Null) is an empty table.
std::expected<std::vector<Value>, std::string> current_rows(const DirGraph& graph, const TableTarget& target) {
  const auto scope = graph.backend.begin_query();
  const auto stored = graph.backend.get_node_property(target.node, storage::InternedKey::from_name(target.property));
  if (!stored || stored->is_null()) return std::vector<Value>{};
  if (stored->is(Kind::List)) return std::vector<Value>(stored->as_list().begin(), stored->as_list().end());
  return std::unexpected(fmt::format("table procedure target '{}' holds {} — expected a list of maps", target.property,
                                     stored->type_name()));
}

// A copy of the parameter under `key` with its node references resolved; none when missing.
std::optional<Value> resolved_param(const DirGraph& graph, const PropMap& params, std::string_view key) {
  const Value* given = params.get(key);
  if (given == nullptr) return std::nullopt;
  Value value = *given;
  storage::backend::snapshot_property_values(graph.backend, value);
  return value;
}

// Whether `element` is a table row whose `key` cell equals `cell`, kinds included.
bool keyed_by(const Value& element, std::string_view key, const Value& cell) {
  if (!element.is(Kind::Map)) return false;
  const Value* own = element.as_map().get(key);
  return own != nullptr && *own == cell;
}

std::expected<ProcedureRow, std::string> upsert_row(const DirGraph& graph, const PropMap& params, std::string_view key,
                                                std::vector<Value>& rows) {
  auto row = resolved_param(graph, params, "row");
  if (!row) return std::unexpected(std::string("CALL table.upsert: missing parameter 'row'"));
  if (!row->is(Kind::Map)) {
    return std::unexpected(fmt::format("CALL table.upsert: 'row' must be a map, got {}", row->type_name()));
  }
  const Value* cell = row->as_map().get(key);
  if (cell == nullptr) {
    return std::unexpected(fmt::format("CALL table.upsert: the row carries no '{}' cell to key on", key));
  }
  const auto match = std::ranges::find_if(rows, [&](const Value& element) { return keyed_by(element, key, *cell); });
  const bool updated = match != rows.end();
  if (updated) {
    *match = std::move(*row);
  } else {
    rows.push_back(std::move(*row));
  }
  return ProcedureRow{{"action", Value::string(updated ? "updated" : "inserted")}};
}

std::expected<ProcedureRow, std::string> delete_rows(const DirGraph& graph, const PropMap& params, std::string_view key,
                                                std::vector<Value>& rows) {
  const auto value = resolved_param(graph, params, "value");
  if (!value) return std::unexpected(std::string("CALL table.delete: missing parameter 'value'"));
  const auto removed = std::erase_if(rows, [&](const Value& element) { return keyed_by(element, key, *value); });
  return ProcedureRow{{"removed", Value::int64(static_cast<std::int64_t>(removed))}};
}

// Stores the edited list as SET stores a property, so every rule of a SET applies; what it counts
// and the stamps it queues are dropped, since a table edit is neither counted nor stamped.
std::expected<void, std::string> write_back(DirGraph& graph, const TableTarget& target, std::vector<Value> rows) {
  SetMemos memos;
  MutationStats uncounted;
  PendingNodeStamps unstamped;
  return apply_node_property_set(graph, {Value::list(std::move(rows)), target.property, target.node}, memos,
                                 uncounted, unstamped);
}

std::expected<ProcedureRow, std::string> edit_table(DirGraph& graph, std::string_view name, const PropMap& params) {
  auto target = find_target(graph, name, params);
  if (!target) return std::unexpected(std::move(target.error()));
  auto rows = current_rows(graph, *target);
  if (!rows) return std::unexpected(std::move(rows.error()));
  assert(name == "table.upsert" || name == "table.delete");
  auto output = name == "table.upsert" ? upsert_row(graph, params, target->key, *rows)
                                       : delete_rows(graph, params, target->key, *rows);
  if (!output) return output;
  const auto count = static_cast<std::int64_t>(rows->size());
  if (auto written = write_back(graph, *target, std::move(*rows)); !written) {
    return std::unexpected(std::move(written.error()));
  }
  output->emplace_back("rows", Value::int64(count));
  return output;
}

}  // namespace

std::expected<std::string, std::string> require_str(const PropMap& params, std::string_view key,
                                                    std::string_view procedure) {
  const Value* value = params.get(key);
  if (value == nullptr) return std::unexpected(fmt::format("CALL {}: missing parameter '{}'", procedure, key));
  if (!value->is(Kind::String)) {
    return std::unexpected(fmt::format("CALL {}: '{}' must be a string, got {}", procedure, key, value->type_name()));
  }
  return std::string(value->as_string());
}

std::expected<ProcedureRow, OmError> execute_table_procedure(DirGraph& graph, std::string_view name,
                                                            const PropMap& params) {
  auto output = edit_table(graph, name, params);
  if (!output) return std::unexpected(OmError(OmError::CypherExecution{std::move(output.error()), std::nullopt}));
  return std::move(*output);
}

}  // namespace ombrel::graph::languages::cypher::executor
