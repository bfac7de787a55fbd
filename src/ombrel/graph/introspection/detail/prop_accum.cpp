#include "ombrel/graph/introspection/detail/prop_accum.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <variant>

#include "common/overloaded.hpp"
#include "ombrel/graph/storage/column_store/typed_column.hpp"

namespace ombrel::graph::introspection::detail {

using datatypes::Kind;
using datatypes::Value;
using storage::column_store::ColumnKind;
using storage::column_store::TypedColumn;

namespace {

constexpr std::uint8_t kPresentFlag = 0;

bool is_nan(const Value& value) { return value.is(Kind::Float64) && std::isnan(value.as_float64()); }

// The null flags of a column of a fixed-width or text kind.
std::span<const std::uint8_t> null_flags(const TypedColumn& column) {
  return std::visit(common::Overloaded{[](const storage::column_store::MixedCells&) { return std::span<const std::uint8_t>(); },
                                       [](const auto& cells) { return cells.nulls.as_slice(); }},
                    column.cells());
}

}  // namespace

std::string_view short_type_name(Kind kind) {
  static constexpr std::array<std::string_view, datatypes::kKindCount> kNames = {
      "uniqueid", "int",  "float",    "str",          "bool", "datetime", "point", "unknown",
      "noderef",  "duration", "node", "relationship", "path", "list",     "map",   "timestamp"};
  return kNames[static_cast<std::size_t>(kind)];
}

void PropAccum::fold(const Value& value) {
  if (value.is_null() || is_nan(value)) return;
  ++non_null;
  if (!type_name) type_name = short_type_name(value.kind());
  if (distinct.size() < kMaxDistinct && std::ranges::find(distinct, value) == distinct.end()) distinct.push_back(value);
}

bool PropAccum::add_column(const TypedColumn& column, std::span<const std::uint32_t> rows) {
  switch (column.kind()) {
    case ColumnKind::Float64: return add_float_column(column, rows);
    case ColumnKind::Mixed: return add_mixed_column(column, rows);
    default: return add_flagged_column(column, rows);
  }
}

// Always by value, so that NaN cells are stored but not counted.
bool PropAccum::add_float_column(const TypedColumn& column, std::span<const std::uint32_t> rows) {
  const auto& cells = std::get<storage::column_store::FixedCells<double>>(column.cells());
  const auto data = cells.data.as_slice();
  const auto nulls = cells.nulls.as_slice();
  bool stored = false;
  for (const std::uint32_t row : rows) {
    if (row >= nulls.size() || nulls[row] != kPresentFlag) continue;
    stored = true;
    fold(Value::float64(data[row]));
  }
  return stored;
}

bool PropAccum::add_mixed_column(const TypedColumn& column, std::span<const std::uint32_t> rows) {
  const auto& values = std::get<storage::column_store::MixedCells>(column.cells()).values;
  bool stored = false;
  for (const std::uint32_t row : rows) {
    if (row >= values.size() || values[row].is_null()) continue;
    stored = true;
    fold(values[row]);
  }
  return stored;
}

// By value until nothing more is learned from values, then by null flag alone.
bool PropAccum::add_flagged_column(const TypedColumn& column, std::span<const std::uint32_t> rows) {
  bool stored = false;
  std::size_t next = 0;
  for (; next < rows.size() && !settled(); ++next) {
    if (const auto cell = column.get(rows[next])) {
      stored = true;
      fold(*cell);
    }
  }
  const auto nulls = null_flags(column);
  for (; next < rows.size(); ++next) {
    const std::uint32_t row = rows[next];
    if (row < nulls.size() && nulls[row] == kPresentFlag) {
      stored = true;
      ++non_null;
    }
  }
  return stored;
}

}  // namespace ombrel::graph::introspection::detail
