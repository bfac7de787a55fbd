// Spatial arguments: reading a node's spatial data once per query into the executor's cache,
// and turning an argument expression into a point or a geometry.
#include <array>
#include <atomic>
#include <string_view>
#include <utility>

#include "common/text/utf8.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/features/spatial/geometry_cache.hpp"
#include "ombrel/graph/features/spatial/wkt_reader.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/expression/spatial_data.hpp"
#include "ombrel/graph/languages/cypher/executor/values/property_resolution.hpp"
#include "ombrel/graph/storage/node_view.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

namespace spatial = features::spatial;
using datatypes::Kind;
using datatypes::Value;
using storage::NodeView;

// Counts calls of compute_entry over the whole process, across graphs and queries. Relaxed order
// is enough, since no other data is published through this number.
std::atomic<std::uint64_t> entries_computed{0};

// Order is precedence: conventional_data stops at the first property that yields a geometry. A
// node with both geometry and wkt reads geometry, and falls to wkt only when the first is absent,
// is not a string or does not parse.
constexpr std::array<std::string_view, 4> kConventionalWkt = {"wkt_geometry", "geometry", "geom", "wkt"};
// Pairs are read whole and never mixed: a node with only latitude and lon gets no location from
// them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kConventionalCoordinates = {{
    {"latitude", "longitude"},
    {"lat", "lon"},
}};

// The geometry must not be null, as it is dereferenced here. The box is taken before the handle is
// moved into the result, because the moved-from handle is empty.
BoxedGeometry boxed(SharedGeometry geometry) {
  auto box = spatial::bounding_box(*geometry);
  return {std::move(geometry), box};
}

// Both halves must read as coordinates. One alone gives no point, so a caller never sees a
// half-filled LatLon.
std::optional<spatial::LatLon> stored_point(const NodeView& view, std::string_view latitude,
                                            std::string_view longitude) {
  const auto lat = stored_coordinate(view, latitude);
  if (!lat.has_value()) return std::nullopt;
  const auto lon = stored_coordinate(view, longitude);
  if (!lon.has_value()) return std::nullopt;
  return spatial::LatLon{*lat, *lon};
}

// The geometry of text through the graph's parse cache; nothing when it does not parse.
std::optional<BoxedGeometry> cached_geometry(const dir_graph::DirGraph& graph, std::string_view text) {
  auto parsed = spatial::parse_wkt_cached(*graph.geometry_cache, text);
  if (!parsed.has_value()) return std::nullopt;
  return boxed(std::move(*parsed));
}

// A missing property, one that is not a string and text that does not parse all give nothing, with
// no error, so one bad cell does not stop a query.
std::optional<BoxedGeometry> stored_geometry(const dir_graph::DirGraph& graph, const NodeView& view,
                                             std::string_view property) {
  const auto cell = view.get_property(property);
  if (!cell.has_value() || (*cell)->kind() != Kind::String) return std::nullopt;
  return cached_geometry(graph, (*cell)->as_string());
}

// Reads just what the type's configuration names. A part that does not read stays empty, and a
// shape or point that does not read is left out of its map, so a name found there has a usable
// value.
NodeSpatialData configured_data(const dir_graph::DirGraph& graph, const NodeView& view,
                                const schema::SpatialConfig& config) {
  NodeSpatialData data;
  if (config.geometry.has_value()) data.geometry = stored_geometry(graph, view, *config.geometry);
  if (config.location.has_value()) {
    data.location = stored_point(view, config.location->first, config.location->second);
  }
  for (const auto& [name, property] : config.shapes) {
    if (auto shape = stored_geometry(graph, view, property)) data.shapes.emplace(name, std::move(*shape));
  }
  for (const auto& [name, properties] : config.points) {
    if (auto point = stored_point(view, properties.first, properties.second)) data.points.emplace(name, *point);
  }
  return data;
}

// The first conventional geometry and coordinate pair that read; null when neither does.
NodeSpatialCache::Entry conventional_data(const dir_graph::DirGraph& graph, const NodeView& view) {
  // The two searches are independent: the node may end up with a geometry, a location or both.
  NodeSpatialData data;
  for (const std::string_view property : kConventionalWkt) {
    data.geometry = stored_geometry(graph, view, property);
    if (data.geometry.has_value()) break;
  }
  for (const auto& [latitude, longitude] : kConventionalCoordinates) {
    data.location = stored_point(view, latitude, longitude);
    if (data.location.has_value()) break;
  }
  if (!data.geometry.has_value() && !data.location.has_value()) return nullptr;
  return std::make_shared<const NodeSpatialData>(std::move(data));
}

// A null entry means the node is gone, or its type has no configuration and no conventional
// property read. A configured type gives a non-null entry even when none of its properties read.
NodeSpatialCache::Entry compute_entry(const dir_graph::DirGraph& graph, std::uint32_t node) {
  entries_computed.fetch_add(1, std::memory_order_relaxed);
  const auto view = graph.backend.node_view(node);
  if (!view.has_value()) return nullptr;
  const auto type_name = graph.interner.try_resolve(view->node().node_type);
  const schema::SpatialConfig* config = type_name.has_value() ? graph.get_spatial_config(*type_name) : nullptr;
  // The conventional names are a fallback for types without a configuration; a configured type
  // does not try them, even if its own properties fail to read.
  if (config == nullptr) return conventional_data(graph, *view);
  return std::make_shared<const NodeSpatialData>(configured_data(graph, *view, *config));
}

// What `v.p` names in the node's data: a shape, a point, then its geometry or location.
std::optional<ResolvedSpatial> named_in(const NodeSpatialData& data, std::string_view property) {
  // A configured name is looked up first, so a shape called "geometry" hides the node's main
  // geometry, and a point called "location" hides its main location.
  if (const auto shape = data.shapes.find(property); shape != data.shapes.end()) return ResolvedSpatial{shape->second};
  if (const auto point = data.points.find(property); point != data.points.end()) return ResolvedSpatial{point->second};
  if (property == "geometry" && data.geometry.has_value()) return ResolvedSpatial{*data.geometry};
  if (property == "location" && data.location.has_value()) return ResolvedSpatial{*data.location};
  return std::nullopt;
}

// Chooses one form for a bare node variable. With prefer_geometry the location is the substitute;
// without it the location wins, and a node that has just a geometry is reduced to its centroid.
std::optional<ResolvedSpatial> whole_node(const NodeSpatialData& data, bool prefer_geometry) {
  if (prefer_geometry) {
    if (data.geometry.has_value()) return ResolvedSpatial{*data.geometry};
    if (data.location.has_value()) return ResolvedSpatial{*data.location};
    return std::nullopt;
  }
  if (data.location.has_value()) return ResolvedSpatial{*data.location};
  if (!data.geometry.has_value()) return std::nullopt;
  // A geometry may have no centroid, and then the node resolves to nothing.
  const auto centroid = spatial::geometry_centroid(*data.geometry->geometry);
  if (!centroid.has_value()) return std::nullopt;
  return ResolvedSpatial{*centroid};
}

// Swaps the axes: LatLon holds latitude first, while a Point takes longitude as x and latitude as
// y. Latitude 60 and longitude 10 become the point (10, 60).
spatial::Geometry point_geometry(const spatial::LatLon& point) {
  return spatial::Geometry{spatial::Point{{point.lon, point.lat}}};
}

// The node's cached entry, computed and cached first when the cache lacks it: one shard read
// lock for a node met before.
NodeSpatialCache::Entry cached_entry(const CypherExecutor& executor, std::uint32_t node) {
  // A hit may hold a null entry. That still counts as found, so a node without spatial data is not
  // computed again on every row.
  if (auto entry = executor.spatial_cache.find(node)) return std::move(*entry);
  auto entry = compute_entry(executor.graph, node);
  // Null entries are stored too, and the handle is passed without a move because it is returned
  // below.
  executor.spatial_cache.insert(node, entry);
  return entry;
}

}  // namespace

std::uint64_t node_spatial_entries_computed() { return entries_computed.load(std::memory_order_relaxed); }

void CypherExecutor::ensure_node_spatial_cached(std::uint32_t node) const { (void)cached_entry(*this, node); }

// The outcome has three cases: an error when evaluating the expression fails, nothing when there
// is no spatial reading, or a point or geometry. prefer_geometry matters only for a variable bound
// to a node.
Outcome<std::optional<ResolvedSpatial>> CypherExecutor::resolve_spatial(const ast::Expression& expr,
                                                                        const ResultRow& row,
                                                                        bool prefer_geometry) const {
  if (const auto* access = std::get_if<ast::Expression::PropertyAccess>(&expr.kind)) {
    if (const std::uint32_t* node = row.nodes.get(access->variable)) {
      if (const auto entry = cached_entry(*this, *node)) {
        // A property the entry does not name falls through to plain evaluation below, so an
        // ordinary property holding WKT text or a point still resolves.
        if (auto named = named_in(*entry, access->property)) return named;
      }
    }
  } else if (const auto* variable = std::get_if<ast::Expression::Variable>(&expr.kind)) {
    if (const std::uint32_t* node = row.nodes.get(variable->name)) {
      const auto entry = cached_entry(*this, *node);
      // A node variable is settled here: without an entry it resolves to nothing and is not
      // evaluated.
      if (entry == nullptr) return std::nullopt;
      return whole_node(*entry, prefer_geometry);
    }
  }
  auto value = evaluate_expression(expr, row);
  if (!value.has_value()) return std::unexpected(std::move(value.error()));
  if (value->kind() == Kind::String) {
    // Text that does not parse gives nothing here rather than an error; geom_arg parses again to
    // report why.
    if (auto geometry = cached_geometry(graph, value->as_string())) return ResolvedSpatial{std::move(*geometry)};
    return std::nullopt;
  }
  if (value->kind() == Kind::Point) return ResolvedSpatial{spatial::LatLon{value->as_point().lat, value->as_point().lon}};
  return std::nullopt;
}

// Tries resolve_spatial first, preferring geometries. If that fails or finds nothing, the
// expression is evaluated again to tell a null result from an error worth reporting.
Outcome<std::optional<spatial::Geometry>> CypherExecutor::geom_arg(const ast::Expression& expr,
                                                                  const ResultRow& row) const {
  if (const auto resolved = resolve_spatial(expr, row, true); resolved.has_value() && resolved->has_value()) {
    if (const auto* point = (*resolved)->point()) return point_geometry(*point);
    // The variant has two forms, so shape() is not null once point() is. The geometry is copied
    // out because the caller gets its own, while the cached one stays shared and const.
    return *(*resolved)->shape()->geometry;
  }
  auto value = evaluate_expression(expr, row);
  if (!value.has_value()) return std::unexpected(std::move(value.error()));
  switch (value->kind()) {
    case Kind::String: {
      const std::string_view text = common::text::trim_unicode(value->as_string());
      // Blank text counts as no geometry, like null; other text that does not parse is an error.
      if (text.empty()) return std::nullopt;
      // Parsed without the cache because cached_geometry drops the parser's error, which is
      // returned to the caller here.
      auto parsed = spatial::parse_wkt(text);
      if (!parsed.has_value()) return std::unexpected(std::move(parsed.error()));
      return std::move(*parsed);
    }
    case Kind::Point: return point_geometry({value->as_point().lat, value->as_point().lon});
    case Kind::Null: return std::nullopt;
    default: return std::unexpected(std::string("expected a WKT string, Point, or spatial node/property"));
  }
}

}  // namespace ombrel::graph::languages::cypher::executor
