#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ombrel/datatypes/value.hpp"

namespace ombrel::graph::storage::column_store {
class TypedColumn;  // used by reference only
}  // namespace ombrel::graph::storage::column_store

namespace ombrel::graph::introspection::detail {

// The rows first, first + 1, ..., first + count - 1 of a store, in this order.
struct RowRun {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};

// At most this many distinct values are kept per property.
inline constexpr std::size_t kMaxDistinct = 16;

// The short type name of a kind: "uniqueid", "int", "float", "str", "bool", "datetime", ...;
// "unknown" for Null.
std::string_view short_type_name(datatypes::Kind kind);

// What the statistics learn of one property while nodes are read: how many values count
// (neither Null nor a NaN float), the first kMaxDistinct distinct ones (kinds must match:
// Int64 1 and Float64 1.0 are two values) and the short type name of the first.
struct PropAccum {
  std::vector<datatypes::Value> distinct;
  std::uint64_t non_null = 0;
  std::optional<std::string_view> type_name;  // a static name

  // Counts `value` unless it is Null or NaN.
  void fold(const datatypes::Value& value);
  // Folds the cells of `column` at `rows`; true when some row holds a stored cell (a NaN
  // counts as stored, a Null of a mixed column does not). Once the distinct set is full and
  // the type name known (for a Boolean column, once both values are known), columns other
  // than float and mixed ones are read by null flag alone.
  bool add_column(const storage::column_store::TypedColumn& column, std::span<const std::uint32_t> rows);
  // The same for a run of rows, read without a list of them.
  bool add_column(const storage::column_store::TypedColumn& column, RowRun rows);
  // Nothing more is learned from values: the distinct set is full and the type name known.
  bool settled() const { return distinct.size() >= kMaxDistinct && type_name.has_value(); }
};

}  // namespace ombrel::graph::introspection::detail
