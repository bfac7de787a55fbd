#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "ombrel/datatypes/value.hpp"

namespace ombrel::datatypes {

// The kind of a column; the order matches the alternatives of ColumnData.
enum class ColumnType : std::uint8_t {
  UniqueId, Int64, Float64, String, Boolean, DateTime, Timestamp, List, Map,
};

// The cells of one column, one optional cell per row (absent: a missing value).
using ColumnData = std::variant<
    std::vector<std::optional<std::uint32_t>>, std::vector<std::optional<std::int64_t>>,
    std::vector<std::optional<double>>, std::vector<std::optional<std::string>>,
    std::vector<std::optional<bool>>, std::vector<std::optional<Date>>,
    std::vector<std::optional<Timestamp>>, std::vector<std::optional<std::vector<Value>>>,
    std::vector<std::optional<PropMap>>>;

// Empty cell storage of the given type.
ColumnData empty_column_data(ColumnType type);
// The type whose alternative `data` holds.
ColumnType column_type_of(const ColumnData& data);
std::size_t column_length(const ColumnData& data);

struct Column {
  std::string name;
  ColumnType column_type;
  ColumnData data;

  // The cell at `row` as a Value (a map cell shares its PropMap); absent past the end or for
  // a missing cell.
  std::optional<Value> get_value(std::size_t row) const;
};

// A table of typed columns in insertion order, all of one length (that of the first column).
class DataFrame {
 public:
  // One empty column per entry; a name given twice yields two columns, indexed at the later.
  explicit DataFrame(const std::vector<std::pair<std::string, ColumnType>>& columns = {});

  // Appends a column. Refuses, leaving the frame unchanged, in this order: a name already
  // present, a type that differs from the data's, a length that differs from the first
  // column's; the error is the message text.
  [[nodiscard]] std::expected<void, std::string> add_column(std::string name, ColumnType type,
                                                            ColumnData data);
  std::vector<std::string> get_column_names() const;

  std::vector<Column> columns;
  std::unordered_map<std::string, std::size_t> column_index;  // name to position in columns
};

}  // namespace ombrel::datatypes
