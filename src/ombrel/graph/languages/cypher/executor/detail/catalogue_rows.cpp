#include "ombrel/graph/languages/cypher/executor/detail/catalogue_rows.hpp"

#include "ombrel/graph/constraints/constraint_kinds.hpp"
#include "ombrel/graph/introspection/constraint_listing.hpp"
#include "ombrel/graph/introspection/index_listing.hpp"
#include "ombrel/graph/languages/cypher/ast/reading_clauses.hpp"

namespace ombrel::graph::languages::cypher::executor::detail {
namespace {

using datatypes::Value;
using introspection::ConstraintInfo;
using introspection::IndexInfo;

// An Int64 of the count, or Null without one.
Value optional_count(const std::optional<std::uint64_t>& count) {
  return count ? Value::int64(static_cast<std::int64_t>(*count)) : Value::null();
}

std::optional<Value> index_column(const IndexInfo& index, std::string_view column) {
  if (column == "name") return Value::string(index.name);
  if (column == "type") return Value::string(introspection::index_type_text(index.kind));
  if (column == "entityType") return Value::string(index.entity_type);
  if (column == "labelsOrTypes") return string_list(index.labels_or_types);
  if (column == "properties") return string_list(index.properties);
  if (column == "state") return Value::string(index.state);
  if (column == "stale") return index.stale ? Value::boolean(*index.stale) : Value::null();
  if (column == "delta") return optional_count(index.delta);
  if (column == "unembedded") return optional_count(index.unembedded);
  return std::nullopt;
}

std::optional<Value> constraint_column(const ConstraintInfo& constraint, std::string_view column) {
  if (column == "name") return Value::string(constraint.name);
  if (column == "type") return Value::string(introspection::constraint_type_text(constraint));
  if (column == "entityType") return Value::string(introspection::entity_text(constraint.entity));
  if (column == "labelsOrTypes") return string_list(constraint.labels_or_types);
  if (column == "properties") return string_list(constraint.properties);
  if (column == "propertyType") {
    if (!constraint.property_type) return Value::null();
    return Value::string(constraints::ddl_name(*constraint.property_type));
  }
  return std::nullopt;
}

}  // namespace

std::string_view output_name(const ast::YieldItem& item) { return item.alias ? *item.alias : item.name; }

std::vector<std::string> output_names(std::span<const ast::YieldItem> items) {
  std::vector<std::string> names;
  names.reserve(items.size());
  for (const ast::YieldItem& item : items) names.emplace_back(output_name(item));
  return names;
}

std::vector<ast::YieldItem> items_of_columns(std::span<const std::string_view> columns) {
  std::vector<ast::YieldItem> items;
  items.reserve(columns.size());
  for (const std::string_view column : columns) items.push_back({std::string(column), std::nullopt});
  return items;
}

ResultRow row_of_items(std::span<const ast::YieldItem> items, const ColumnValue& value_of) {
  ResultRow row;
  for (const ast::YieldItem& item : items) {
    if (std::optional<Value> value = value_of(item.name)) row.projected.insert(output_name(item), std::move(*value));
  }
  return row;
}

Value string_list(std::span<const std::string> texts) {
  std::vector<Value> items;
  items.reserve(texts.size());
  for (const std::string& text : texts) items.push_back(Value::string(text));
  return Value::list(std::move(items));
}

std::vector<ResultRow> index_rows(const dir_graph::DirGraph& graph, std::span<const ast::YieldItem> items) {
  std::vector<ResultRow> rows;
  for (const IndexInfo& index : introspection::collect_indexes_structured(graph)) {
    rows.push_back(row_of_items(items, [&index](std::string_view column) { return index_column(index, column); }));
  }
  return rows;
}

std::vector<ResultRow> constraint_rows(const dir_graph::DirGraph& graph, std::span<const ast::YieldItem> items) {
  std::vector<ResultRow> rows;
  for (const ConstraintInfo& constraint : introspection::collect_constraints_structured(graph)) {
    rows.push_back(row_of_items(
        items, [&constraint](std::string_view column) { return constraint_column(constraint, column); }));
  }
  return rows;
}

}  // namespace ombrel::graph::languages::cypher::executor::detail
