#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ombrel::datatypes {
class Value;
}  // namespace ombrel::datatypes

namespace ombrel::graph::tables {

// The kind of a scalar inside a shaped property value.
enum class ScalarShape : std::uint8_t { String, Integer, Float, Boolean, DateTime };

struct PropertyShape;

// A list whose every element has the inner shape. Shapes are immutable once built, so copies
// share the inner shape.
struct ListShape {
  std::shared_ptr<const PropertyShape> inner;
};

// A map's keys with their shapes and whether each is required, in key order.
struct MapShape {
  using Entries = std::map<std::string, std::pair<PropertyShape, bool>>;
  std::shared_ptr<const Entries> entries;
};

// The declared shape of a structured property value.
struct PropertyShape {
  std::variant<ListShape, MapShape, ScalarShape> kind;

  static PropertyShape list(PropertyShape inner);
  static PropertyShape map(MapShape::Entries entries);
  static PropertyShape scalar(ScalarShape kind) { return PropertyShape{kind}; }

  // None when `value` fits; else the first mismatch, prefixed by where it is: `path`, then
  // "[{index}]" for a list element and ".{key}" for a map entry. Declared keys are checked in
  // key order before undeclared keys are reported.
  std::optional<std::string> check_at(std::string_view path, const datatypes::Value& value) const;
  // "string", "list<integer>", "map{name: string!, tags: list<string>}" ("!": required).
  std::string render() const;
};

// "string", "integer", "float", "boolean" or "datetime".
std::string_view scalar_name(ScalarShape kind);

// Deep equality.
bool operator==(const PropertyShape& a, const PropertyShape& b);

// The declaration of one table-valued property.
struct TablePropertyMeta {
  std::vector<std::string> columns;           // column names in table order
  std::map<std::string, std::string> dtypes;  // column → type name
  std::optional<std::vector<std::string>> nullable;

  friend bool operator==(const TablePropertyMeta&, const TablePropertyMeta&) = default;
};

}  // namespace ombrel::graph::tables
