#include "ombrel/datatypes/data_frame.hpp"

#include <fmt/format.h>

namespace ombrel::datatypes {
namespace {

template <std::size_t I>
ColumnData empty_of() {
  return ColumnData(std::in_place_index<I>);
}

Value cell_value(std::uint32_t v) { return Value::unique_id(v); }
Value cell_value(std::int64_t v) { return Value::int64(v); }
Value cell_value(double v) { return Value::float64(v); }
Value cell_value(const std::string& v) { return Value::string(v); }
Value cell_value(bool v) { return Value::boolean(v); }
Value cell_value(Date v) { return Value::date_time(v); }
Value cell_value(const Timestamp& v) { return Value::timestamp(v); }
Value cell_value(const std::vector<Value>& v) { return Value::list(v); }
Value cell_value(const PropMap& v) { return Value::map(v); }

}  // namespace

ColumnData empty_column_data(ColumnType type) {
  static constexpr ColumnData (*kMakers[])() = {empty_of<0>, empty_of<1>, empty_of<2>,
                                                empty_of<3>, empty_of<4>, empty_of<5>,
                                                empty_of<6>, empty_of<7>, empty_of<8>};
  return kMakers[static_cast<std::size_t>(type)]();
}

ColumnType column_type_of(const ColumnData& data) { return static_cast<ColumnType>(data.index()); }

std::size_t column_length(const ColumnData& data) {
  return std::visit([](const auto& cells) { return cells.size(); }, data);
}

std::optional<Value> Column::get_value(std::size_t row) const {
  return std::visit(
      [row](const auto& cells) -> std::optional<Value> {
        if (row >= cells.size() || !cells[row]) return std::nullopt;
        return cell_value(*cells[row]);
      },
      data);
}

DataFrame::DataFrame(const std::vector<std::pair<std::string, ColumnType>>& specs) {
  columns.reserve(specs.size());
  for (const auto& [name, type] : specs) {
    column_index[name] = columns.size();
    columns.push_back(Column{name, type, empty_column_data(type)});
  }
}

std::expected<void, std::string> DataFrame::add_column(std::string name, ColumnType type,
                                                       ColumnData data) {
  if (column_index.contains(name)) {
    return std::unexpected(fmt::format("Column {} already exists", name));
  }
  if (column_type_of(data) != type) {
    return std::unexpected(fmt::format("Data type mismatch for column {}", name));
  }
  const std::size_t rows = column_length(data);
  if (!columns.empty() && rows != column_length(columns.front().data)) {
    return std::unexpected(fmt::format("Column {} has {} rows but the DataFrame has {} rows", name,
                                       rows, column_length(columns.front().data)));
  }
  column_index.emplace(name, columns.size());
  columns.push_back(Column{std::move(name), type, std::move(data)});
  return {};
}

std::vector<std::string> DataFrame::get_column_names() const {
  std::vector<std::string> names;
  names.reserve(columns.size());
  for (const Column& c : columns) names.push_back(c.name);
  return names;
}

}  // namespace ombrel::datatypes
