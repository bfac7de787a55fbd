#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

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
};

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
