#pragma once
#include <cstdint>
#include <string_view>

#include "ombrel/datatypes/value.hpp"

namespace ombrel::graph::storage::column_store {

// The seven kinds of a typed column, in the order of TypedColumn's cell variants.
enum class ColumnKind : std::uint8_t { Int64, Float64, UniqueId, Bool, Date, Str, Mixed };

// "int64", "float64", "uniqueid", "bool", "date", "string" or "mixed".
std::string_view kind_name(ColumnKind kind);
// The kind a type name selects, ignoring ASCII case; "boolean" and "datetime" are accepted for
// "bool" and "date"; any other name, the empty one included, selects mixed.
ColumnKind kind_from_type_str(std::string_view name);
// The type name a new column gets from a value's kind ("mixed" for Null and compound kinds).
std::string_view type_name_of_value(const datatypes::Value& value);
// True when a column of `kind` stores `value` (Null fits every kind).
bool accepts(ColumnKind kind, const datatypes::Value& value);

}  // namespace ombrel::graph::storage::column_store
