/*
 * Checks property values against declared shapes, renders shapes as text and compares them.
 * check_at dispatches on the shape's variant to check_list or check_map, which call check_at again
 * on the inner shapes with a longer path, so the recursion goes as deep as the shape, not as the
 * value. The first mismatch found comes back unchanged through every level. A default-built
 * PropertyShape holds a ListShape with a null inner pointer, so it must be assigned a real shape
 * before it is checked, rendered or compared.
 */
#include "ombrel/graph/tables/property_shape.hpp"

#include <fmt/format.h>

#include "common/overloaded.hpp"
#include "ombrel/datatypes/value.hpp"

namespace ombrel::graph::tables {
namespace {

using datatypes::Kind;
using datatypes::Value;

// Kinds are not converted: an Int64 does not fit Float, while Integer also takes UniqueId and
// DateTime also takes Timestamp. Null is not listed because check_at lets it through before
// calling this.
bool scalar_accepts(ScalarShape shape, Kind kind) {
  switch (shape) {
    case ScalarShape::String: return kind == Kind::String;
    case ScalarShape::Integer: return kind == Kind::Int64 || kind == Kind::UniqueId;
    case ScalarShape::Float: return kind == Kind::Float64;
    case ScalarShape::Boolean: return kind == Kind::Boolean;
    case ScalarShape::DateTime: return kind == Kind::DateTime || kind == Kind::Timestamp;
  }
  return false;
}

std::optional<std::string> check_list(const ListShape& shape, std::string_view path, const Value& value) {
  if (!value.is(Kind::List)) return fmt::format("{}: expected a list, got {}", path, value.type_name());
  const auto items = value.as_list();
  for (std::size_t index = 0; index < items.size(); ++index) {
    // For path "p" and shape list<integer>, a string as the second element is reported at "p[1]".
    if (auto error = shape.inner->check_at(fmt::format("{}[{}]", path, index), items[index])) return error;
  }
  return std::nullopt;
}

// `whole` is the PropertyShape that holds `shape`; it is passed along so that the undeclared-key
// message can render the full declaration.
std::optional<std::string> check_map(const PropertyShape& whole, const MapShape& shape, std::string_view path,
                                     const Value& value) {
  if (!value.is(Kind::Map)) return fmt::format("{}: expected a map, got {}", path, value.type_name());
  const auto& map = value.as_map();
  for (const auto& [key, entry] : *shape.entries) {
    const auto& [inner, required] = entry;
    const Value* held = map.get(key);
    // A required key that is absent and one that holds null give the same error. An optional key
    // that is present is still checked, so null passes there for a scalar shape but not for a list
    // or map shape.
    if (held == nullptr || (required && held->is_null())) {
      if (required) return fmt::format("{}.{}: required key is missing", path, key);
      continue;
    }
    if (auto error = inner.check_at(fmt::format("{}.{}", path, key), *held)) return error;
  }
  for (const auto& [key, held] : map.pairs()) {
    if (!shape.entries->contains(key)) {
      return fmt::format("{}.{}: key is not in the declared shape ({})", path, key, whole.render());
    }
  }
  return std::nullopt;
}

}  // namespace

std::string_view scalar_name(ScalarShape kind) {
  switch (kind) {
    case ScalarShape::String: return "string";
    case ScalarShape::Integer: return "integer";
    case ScalarShape::Float: return "float";
    case ScalarShape::Boolean: return "boolean";
    case ScalarShape::DateTime: return "datetime";
  }
  return "string";
}

std::optional<std::string> PropertyShape::check_at(std::string_view path, const Value& value) const {
  return std::visit(common::Overloaded{
                        [&](const ListShape& list) { return check_list(list, path, value); },
                        [&](const MapShape& map) { return check_map(*this, map, path, value); },
                        [&](ScalarShape scalar) -> std::optional<std::string> {
                          if (value.is_null() || scalar_accepts(scalar, value.kind())) return std::nullopt;
                          return fmt::format("{}: expected {}, got {}", path, scalar_name(scalar), value.type_name());
                        }},
                    kind);
}

std::string PropertyShape::render() const {
  return std::visit(common::Overloaded{
                        [](const ListShape& list) { return fmt::format("list<{}>", list.inner->render()); },
                        [](const MapShape& map) {
                          std::string text = "map{";
                          bool first = true;
                          // Entries are sorted by key, so equal shapes render to the same text in
                          // whatever order their keys were declared.
                          for (const auto& [key, entry] : *map.entries) {
                            text += fmt::format("{}{}: {}{}", first ? "" : ", ", key, entry.first.render(),
                                                entry.second ? "!" : "");
                            first = false;
                          }
                          return text + "}";
                        },
                        [](ScalarShape scalar) { return std::string(scalar_name(scalar)); }},
                    kind);
}

PropertyShape PropertyShape::list(PropertyShape inner) {
  return PropertyShape{ListShape{std::make_shared<const PropertyShape>(std::move(inner))}};
}

PropertyShape PropertyShape::map(MapShape::Entries entries) {
  return PropertyShape{MapShape{std::make_shared<const MapShape::Entries>(std::move(entries))}};
}

bool operator==(const PropertyShape& a, const PropertyShape& b) {
  // Equal indexes guarantee that the std::get calls on `b` below cannot throw. The pointers are
  // dereferenced, so two shapes built separately compare equal when their contents do; for maps
  // that covers keys, inner shapes and required flags.
  if (a.kind.index() != b.kind.index()) return false;
  if (const auto* list = std::get_if<ListShape>(&a.kind)) return *list->inner == *std::get<ListShape>(b.kind).inner;
  if (const auto* map = std::get_if<MapShape>(&a.kind)) return *map->entries == *std::get<MapShape>(b.kind).entries;
  return std::get<ScalarShape>(a.kind) == std::get<ScalarShape>(b.kind);
}

}  // namespace ombrel::graph::tables
