/*
 * Maps between column kinds, their type names and the kinds of values, and decides which values a
 * column may store. A new column can thus be chosen from a value by taking the value's type name
 * and turning that name into a kind; whatever has no typed column ends up as mixed.
 */
#include "ombrel/graph/storage/column_store/column_kind.hpp"

#include <array>
#include <string>

namespace ombrel::graph::storage::column_store {

using datatypes::Kind;

std::string_view kind_name(ColumnKind kind) {
  // Indexed by the enum's numeric value, so the names must stay in the order of ColumnKind: Date
  // is 4 and gives "date".
  static constexpr std::array<std::string_view, 7> kNames = {"int64", "float64", "uniqueid", "bool",
                                                             "date",  "string",  "mixed"};
  return kNames[static_cast<std::size_t>(kind)];
}

ColumnKind kind_from_type_str(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    // Only A to Z are changed, by arithmetic, so the result does not depend on the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "int64") return ColumnKind::Int64;
  if (lower == "float64") return ColumnKind::Float64;
  if (lower == "uniqueid") return ColumnKind::UniqueId;
  if (lower == "bool" || lower == "boolean") return ColumnKind::Bool;
  if (lower == "date" || lower == "datetime") return ColumnKind::Date;
  if (lower == "string") return ColumnKind::Str;
  return ColumnKind::Mixed;
}

std::string_view type_name_of_value(const datatypes::Value& value) {
  switch (value.kind()) {
    case Kind::UniqueId: return "uniqueid";
    case Kind::Int64: return "int64";
    case Kind::Float64: return "float64";
    case Kind::String: return "string";
    case Kind::Boolean: return "bool";
    case Kind::DateTime: return "date";
    default: return "mixed";
  }
}

bool accepts(ColumnKind kind, const datatypes::Value& value) {
  if (value.is_null() || kind == ColumnKind::Mixed) return true;
  switch (kind) {
    case ColumnKind::Int64: return value.is(Kind::Int64);
    // The one widening allowed: an integer fits a float64 column, but a float does not fit an
    // int64 column.
    case ColumnKind::Float64: return value.is(Kind::Float64) || value.is(Kind::Int64);
    case ColumnKind::UniqueId: return value.is(Kind::UniqueId);
    case ColumnKind::Bool: return value.is(Kind::Boolean);
    case ColumnKind::Date: return value.is(Kind::DateTime);
    case ColumnKind::Str: return value.is(Kind::String);
    case ColumnKind::Mixed: return true;
  }
  // Reached only if `kind` holds a number outside the enum.
  return false;
}

}  // namespace ombrel::graph::storage::column_store
