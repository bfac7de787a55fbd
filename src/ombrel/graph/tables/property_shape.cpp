#include "ombrel/graph/tables/property_shape.hpp"

namespace ombrel::graph::tables {

PropertyShape PropertyShape::list(PropertyShape inner) {
  return PropertyShape{ListShape{std::make_shared<const PropertyShape>(std::move(inner))}};
}

PropertyShape PropertyShape::map(MapShape::Entries entries) {
  return PropertyShape{MapShape{std::make_shared<const MapShape::Entries>(std::move(entries))}};
}

bool operator==(const PropertyShape& a, const PropertyShape& b) {
  if (a.kind.index() != b.kind.index()) return false;
  if (const auto* list = std::get_if<ListShape>(&a.kind)) return *list->inner == *std::get<ListShape>(b.kind).inner;
  if (const auto* map = std::get_if<MapShape>(&a.kind)) return *map->entries == *std::get<MapShape>(b.kind).entries;
  return std::get<ScalarShape>(a.kind) == std::get<ScalarShape>(b.kind);
}

}  // namespace ombrel::graph::tables
