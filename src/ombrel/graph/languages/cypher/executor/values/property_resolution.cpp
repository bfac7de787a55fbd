/*
 * Answers a property read on a node by trying sources in a fixed order and falling through only
 * when one has no answer. A read by plain name first rewrites it through the aliases and interns
 * the result, then joins the path that callers holding a ready key enter directly. Storage is
 * asked before names derived from the node's type or spatial configuration, so a stored property
 * hides a derived one of the same name. No state is kept between reads.
 */
#include "ombrel/graph/languages/cypher/executor/values/property_resolution.hpp"

#include <optional>
#include <string>
#include <utility>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/storage/node_view.hpp"

namespace ombrel::graph::languages::cypher::executor {

namespace {

using datatypes::Kind;
using datatypes::Value;
using storage::NodeView;
using Coordinates = std::pair<std::string, std::string>;  // (latitude, longitude) property

// Lets a graph without aliases skip resolving the type name and the alias on each read.
bool has_aliases(const dir_graph::DirGraph& graph) {
  return !graph.id_field_aliases->empty() || !graph.title_field_aliases->empty();
}

// Both halves must be numeric: with latitude 52.5 and a longitude stored as text it gives nothing,
// and the caller goes on to its next source.
std::optional<Value> point_of(const NodeView& view, const Coordinates& properties) {
  const auto lat = stored_coordinate(view, properties.first);
  if (!lat.has_value()) return std::nullopt;
  const auto lon = stored_coordinate(view, properties.second);
  if (!lon.has_value()) return std::nullopt;
  return Value::point(*lat, *lon);
}

// Hands back whatever kind is stored; unlike point_of, it makes no check on the value.
std::optional<Value> stored(const NodeView& view, const std::string& property) {
  auto cell = view.get_property(property);
  if (!cell.has_value()) return std::nullopt;
  return std::move(*cell).into_owned();
}

// The derived point or geometry `name` stands for in the type's configuration; Null when none
// answers.
Value spatial_value(const NodeView& view, std::string_view name, const schema::SpatialConfig& config) {
  // A configured location that yields no point does not end the search: "location" is then looked
  // up among the named points and shapes like other names.
  if (name == "location" && config.location.has_value()) {
    if (auto point = point_of(view, *config.location)) return std::move(*point);
  } else if (name == "geometry" && config.geometry.has_value()) {
    if (auto geometry = stored(view, *config.geometry)) return std::move(*geometry);
  }
  const std::string key(name);
  if (const auto point = config.points.find(key); point != config.points.end()) {
    if (auto value = point_of(view, point->second)) return std::move(*value);
  }
  if (const auto shape = config.shapes.find(key); shape != config.shapes.end()) {
    if (auto value = stored(view, shape->second)) return std::move(*value);
  }
  return Value::null();
}

// The answer for a name the node does not store.
Value absent_property(const NodeView& view, std::string_view name, const dir_graph::DirGraph& graph) {
  const auto type_name = graph.interner.try_resolve(view.node().node_type);
  // These names end here even when the type has no name: the Null is final, and a spatial entry
  // called "label" is not consulted.
  if (name == "node_type" || name == "label" || name == "type") {
    return type_name.has_value() ? Value::string(*type_name) : Value::null();
  }
  if (name == "name") return view.title().into_owned();
  if (!type_name.has_value()) return Value::null();
  const schema::SpatialConfig* config = graph.get_spatial_config(*type_name);
  if (config == nullptr) return Value::null();
  return spatial_value(view, name, *config);
}

}  // namespace

std::optional<double> stored_coordinate(const NodeView& view, std::string_view property) {
  const auto cell = view.get_property(property);
  if (!cell.has_value()) return std::nullopt;
  const Value& value = **cell;
  switch (value.kind()) {
    case Kind::Float64: return value.as_float64();
    // Whole numbers beyond 2^53 are rounded: 9007199254740993 becomes 9007199254740992.
    case Kind::Int64: return static_cast<double>(value.as_int64());
    case Kind::UniqueId: return static_cast<double>(value.as_unique_id());
    default: return std::nullopt;
  }
}

Value resolve_node_property(const NodeView& view, std::string_view name, const dir_graph::DirGraph& graph) {
  std::string_view resolved = name;
  if (has_aliases(graph)) {
    if (const auto type_name = graph.interner.try_resolve(view.node().node_type)) {
      resolved = graph.resolve_alias(*type_name, name);
    }
  }
  // The key is made from the resolved name, not the one asked for; otherwise storage and the name
  // checks below would look for different properties.
  return resolve_node_property_resolved(view, resolved, storage::InternedKey::from_name(resolved), graph);
}

Value resolve_node_property_resolved(const NodeView& view, std::string_view name, storage::InternedKey key,
                                     const dir_graph::DirGraph& graph) {
  if (name == "title") return view.title().into_owned();
  if (name == "id") return view.id().into_owned();
  if (auto value = view.get_value(key)) return std::move(*value);
  return absent_property(view, name, graph);
}

}  // namespace ombrel::graph::languages::cypher::executor
