/*
 * Evaluates the spatial functions of a query: points, distances, predicates, measures and geometry
 * operations. eval_spatial_fn finds the handler in the family table, and the handler checks its
 * argument count before it evaluates anything. Arguments come in by one of two ways: resolved()
 * tells a point from a shape with an optional bounding box, while geometry_argument() gives a
 * plain geometry. The geometry library does the calculation, and measure(), truth() and wkt_text()
 * turn its result or error into a Value or a failed outcome. An argument that resolves to nothing
 * is no error in itself, and each handler chooses between Null, false and a failure for it.
 */
#include "ombrel/graph/languages/cypher/executor/scalar_functions/spatial.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ombrel/graph/features/spatial/buffer.hpp"
#include "ombrel/graph/features/spatial/convex_hull.hpp"
#include "ombrel/graph/features/spatial/geodesic_measures.hpp"
#include "ombrel/graph/features/spatial/geometry_distance.hpp"
#include "ombrel/graph/features/spatial/predicates.hpp"
#include "ombrel/graph/features/spatial/set_operations.hpp"
#include "ombrel/graph/features/spatial/wkt_reader.hpp"
#include "ombrel/graph/features/spatial/wkt_writer.hpp"
#include "ombrel/graph/languages/cypher/executor/expression/spatial_data.hpp"
#include "ombrel/graph/languages/cypher/executor/scalar_functions/detail/family_table.hpp"
#include "ombrel/graph/languages/cypher/executor/values/value_text_parsing.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

namespace geo = features::spatial;
using datatypes::Kind;
using geo::BoundingBox;
using geo::Geometry;
using geo::LatLon;
using scalar_functions::detail::Call;
using scalar_functions::detail::NamedHandler;
using scalar_functions::detail::number_of;
using scalar_functions::detail::Value;
using scalar_functions::detail::ValueOutcome;
using Box = std::optional<BoundingBox>;

// Used by intersects() alone, where an unresolved argument is a failure and not Null or false.
constexpr std::string_view kUnresolvedArgument =
    "spatial argument did not resolve to a geometry or point. Either pass column_types={'<col>': 'geometry'} (or "
    "'location.lat'/'location.lon') during add_nodes(), or store the data under a conventional property name "
    "(wkt_geometry, geometry, geom, or wkt for WKT; latitude+longitude or lat+lon for points).";

std::unexpected<std::string> failure(std::string text) { return std::unexpected(std::move(text)); }

std::unexpected<std::string> count_failure(const Call& call, std::string_view count) {
  return failure(fmt::format("{}() requires {}", call.name, count));
}

// There are three outcomes to tell apart: an error, success without a spatial value, and a
// resolved point or shape. Callers test the outer level first and then the inner one.
Outcome<std::optional<ResolvedSpatial>> resolved(const Call& call, std::size_t i, bool prefer_geometry) {
  return call.executor.resolve_spatial(call.args[i], call.row, prefer_geometry);
}

// The result has the same two levels as resolved(), but no point case, so the functions that use
// it need no branch for points.
Outcome<std::optional<Geometry>> geometry_argument(const Call& call, std::size_t i) {
  return call.executor.geom_arg(call.args[i], call.row);
}

// A point is outside a closed box; no box rules nothing out.
bool outside(const Box& box, const LatLon& point) {
  return box.has_value() && (point.lon < box->min.x || point.lon > box->max.x || point.lat < box->min.y ||
                             point.lat > box->max.y);
}

// Boxes that only touch are not apart. If either box is missing the answer is false, which sends
// the pair on to the exact test.
bool apart(const Box& a, const Box& b) {
  return a.has_value() && b.has_value() &&
         (b->min.x > a->max.x || a->min.x > b->max.x || b->min.y > a->max.y || a->min.y > b->max.y);
}

// The order turns round here: a LatLon names latitude first, a geometry's point takes x, the
// longitude, first.
Geometry point_geometry(const LatLon& point) { return Geometry{geo::Point{{point.lon, point.lat}}}; }

ValueOutcome measure(std::expected<double, std::string> metres) {
  if (!metres.has_value()) return std::unexpected(std::move(metres.error()));
  return Value::float64(*metres);
}

ValueOutcome truth(std::expected<bool, std::string> holds) {
  if (!holds.has_value()) return std::unexpected(std::move(holds.error()));
  return Value::boolean(*holds);
}

// Geometry results leave as WKT strings, the same form that listed_geometries reads, so a list of
// them can go into geom_convex_hull().
ValueOutcome wkt_text(std::expected<Geometry, std::string> built) {
  if (!built.has_value()) return std::unexpected(std::move(built.error()));
  return Value::string(geo::write_wkt(*built));
}

// Unlike the numeric functions, a coordinate that is not a number is a failure here and not Null.
ValueOutcome point_fn(const Call& call) {
  if (call.arity() != 2) return failure("point() requires 2 arguments: lat, lon");
  auto lat = call.arg(0);
  if (!lat.has_value()) return lat;
  const auto y = number_of(*lat);
  // The latitude is checked before the longitude is evaluated, so with two bad arguments the error
  // is about the first.
  if (!y.has_value()) return failure("point(): lat must be numeric");
  auto lon = call.arg(1);
  if (!lon.has_value()) return lon;
  const auto x = number_of(*lon);
  if (!x.has_value()) return failure("point(): lon must be numeric");
  return Value::point(*y, *x);
}

ValueOutcome coordinate_fn(const Call& call, bool latitude) {
  if (call.arity() != 1) return count_failure(call, "1 argument");
  auto value = call.arg(0);
  if (!value.has_value()) return value;
  // Only a Point value is accepted, with no resolving of nodes or WKT texts, and Null is refused
  // as well.
  if (value->kind() != Kind::Point) return failure(fmt::format("{}() requires a Point argument", call.name));
  return Value::float64(latitude ? value->as_point().lat : value->as_point().lon);
}
ValueOutcome latitude_fn(const Call& call) { return coordinate_fn(call, true); }
ValueOutcome longitude_fn(const Call& call) { return coordinate_fn(call, false); }

// Expects the order lat1, lon1, lat2, lon2 and stops at the first argument that fails or is not a
// number.
ValueOutcome four_number_distance(const Call& call) {
  double numbers[4] = {};
  for (std::size_t i = 0; i < 4; ++i) {
    auto value = call.arg(i);
    if (!value.has_value()) return value;
    const auto number = number_of(*value);
    if (!number.has_value()) return failure("distance(): args must be numeric");
    numbers[i] = *number;
  }
  return Value::float64(geo::geodesic_distance(numbers[0], numbers[1], numbers[2], numbers[3]));
}

// A null point() means the value is a shape, so shape() is only read where point() gave null. Both
// arguments must have been resolved to something before the call.
std::expected<double, std::string> distance_between(const ResolvedSpatial& a, const ResolvedSpatial& b) {
  const LatLon* from = a.point();
  const LatLon* to = b.point();
  if (from != nullptr && to != nullptr) return geo::geodesic_distance(from->lat, from->lon, to->lat, to->lon);
  // The library takes the geometry first, whichever side the point was on; a distance is the same
  // both ways.
  if (from != nullptr) return geo::point_to_geometry_distance_m(*b.shape()->geometry, from->lat, from->lon);
  if (to != nullptr) return geo::point_to_geometry_distance_m(*a.shape()->geometry, to->lat, to->lon);
  return geo::geometry_to_geometry_distance_m(*a.shape()->geometry, *b.shape()->geometry);
}

ValueOutcome distance_fn(const Call& call) {
  if (call.arity() == 4) return four_number_distance(call);
  if (call.arity() != 2) {
    return failure("distance() requires 2 (Point, Point) or 4 (lat1, lon1, lat2, lon2) arguments");
  }
  // Points are preferred over geometries here, in contrast to contains() and intersects(), which
  // ask for the geometry of their first argument.
  auto a = resolved(call, 0, false);
  if (!a.has_value()) return failure(std::move(a.error()));
  auto b = resolved(call, 1, false);
  if (!b.has_value()) return failure(std::move(b.error()));
  // Tested only after both are resolved, so an error in the second argument is reported even when
  // the first resolves to nothing.
  if (!a->has_value() || !b->has_value()) return Value::null();
  return measure(distance_between(**a, **b));
}

ValueOutcome contains_fn(const Call& call) {
  if (call.arity() != 2) return count_failure(call, "2 arguments");
  auto container = resolved(call, 0, true);
  if (!container.has_value()) return failure(std::move(container.error()));
  // An unresolved container answers false at once, and the second argument is then never resolved,
  // nor are its errors seen.
  if (!container->has_value()) return Value::boolean(false);
  if ((*container)->point() != nullptr) return failure("contains(): first arg must be a geometry, not a point");
  auto item = resolved(call, 1, false);
  if (!item.has_value()) return failure(std::move(item.error()));
  if (!item->has_value()) return Value::boolean(false);
  const BoxedGeometry& outer = *(*container)->shape();
  if (const LatLon* point = (*item)->point()) {
    // The box test is a cheap way to a certain false. Passing it proves nothing, so the exact test
    // follows.
    if (outside(outer.box, *point)) return Value::boolean(false);
    // Longitude comes first in this call, while the distance functions take latitude first.
    return Value::boolean(geo::geometry_contains_point(*outer.geometry, point->lon, point->lat));
  }
  const BoxedGeometry& inner = *(*item)->shape();
  // Only boxes with nothing in common are ruled out here; an inner box that sticks out of the
  // outer one is left to the exact test.
  if (apart(outer.box, inner.box)) return Value::boolean(false);
  return truth(geo::geometry_contains_geometry(*outer.geometry, *inner.geometry));
}

// Handles a point on either side of intersects(). The box is tested first, before a geometry is
// built for the point.
ValueOutcome point_meets_shape(const LatLon& point, const BoxedGeometry& shape, bool point_first) {
  if (outside(shape.box, point)) return Value::boolean(false);
  const Geometry as_geometry = point_geometry(point);
  // The operands keep the order in which the query gave them.
  return truth(point_first ? geo::geometries_intersect(as_geometry, *shape.geometry)
                           : geo::geometries_intersect(*shape.geometry, as_geometry));
}

ValueOutcome intersects_fn(const Call& call) {
  if (call.arity() != 2) return count_failure(call, "2 arguments");
  auto a = resolved(call, 0, true);
  if (!a.has_value()) return failure(std::move(a.error()));
  // The first argument is reported before the second is resolved.
  if (!a->has_value()) return failure(std::string(kUnresolvedArgument));
  auto b = resolved(call, 1, true);
  if (!b.has_value()) return failure(std::move(b.error()));
  if (!b->has_value()) return failure(std::string(kUnresolvedArgument));
  const LatLon* first = (*a)->point();
  const LatLon* second = (*b)->point();
  if (first != nullptr && second != nullptr) {
    // Two points meet only when both coordinates are exactly equal; there is no tolerance.
    return Value::boolean(first->lat == second->lat && first->lon == second->lon);
  }
  if (first != nullptr) return point_meets_shape(*first, *(*b)->shape(), true);
  if (second != nullptr) return point_meets_shape(*second, *(*a)->shape(), false);
  // From here on both are shapes, since the branches above have returned for a point on either
  // side.
  if (apart((*a)->shape()->box, (*b)->shape()->box)) return Value::boolean(false);
  return truth(geo::geometries_intersect(*(*a)->shape()->geometry, *(*b)->shape()->geometry));
}

ValueOutcome centroid_fn(const Call& call) {
  if (call.arity() != 1) return count_failure(call, "1 argument");
  auto g = resolved(call, 0, true);
  if (!g.has_value()) return failure(std::move(g.error()));
  if (!g->has_value()) return Value::null();
  // A point is its own centroid, so the geometry library is not needed.
  if (const LatLon* point = (*g)->point()) return Value::point(point->lat, point->lon);
  const auto centre = geo::geometry_centroid(*(*g)->shape()->geometry);
  if (!centre.has_value()) return failure(centre.error());
  return Value::point(centre->lat, centre->lon);
}

using Measure = std::expected<double, std::string> (*)(const Geometry&);

// area() and perimeter(): a measure of a resolved geometry; a point is refused with `refusal`.
ValueOutcome resolved_measure(const Call& call, Measure of, std::string_view refusal) {
  if (call.arity() != 1) return count_failure(call, "1 argument");
  auto g = resolved(call, 0, true);
  if (!g.has_value()) return failure(std::move(g.error()));
  // An argument that resolves to nothing is Null; only one that does resolve to a point gets the
  // refusal text.
  if (!g->has_value()) return Value::null();
  if ((*g)->point() != nullptr) return failure(std::string(refusal));
  return measure(of(*(*g)->shape()->geometry));
}
ValueOutcome area_fn(const Call& call) {
  return resolved_measure(call, geo::geometry_area_m2, "area(): arg must be a polygon geometry, not a point");
}
ValueOutcome perimeter_fn(const Call& call) {
  return resolved_measure(call, geo::geometry_perimeter_m, "perimeter(): arg must be a geometry, not a point");
}

ValueOutcome geom_length_fn(const Call& call) {
  if (call.arity() != 1) return count_failure(call, "1 argument");
  auto g = geometry_argument(call, 0);
  if (!g.has_value()) return failure(std::move(g.error()));
  if (!g->has_value()) return Value::null();
  // The length is a plain number without an error case, so it does not go through measure().
  return Value::float64(geo::geometry_length_m(**g));
}

ValueOutcome geom_is_valid_fn(const Call& call) {
  if (call.arity() != 1) return count_failure(call, "1 argument");
  auto g = geometry_argument(call, 0);
  if (!g.has_value()) return failure(std::move(g.error()));
  if (!g->has_value()) return Value::null();
  // An invalid geometry is the answer false; an error comes only from a check that could not be
  // carried out.
  return truth(geo::geometry_is_valid(**g));
}

ValueOutcome geom_buffer_fn(const Call& call) {
  if (call.arity() != 2) return failure("geom_buffer() requires 2 arguments: (geom, meters)");
  auto g = geometry_argument(call, 0);
  if (!g.has_value()) return failure(std::move(g.error()));
  // With no geometry the result is Null before the width is evaluated, so a width that is not a
  // number goes unreported in that case.
  if (!g->has_value()) return Value::null();
  auto meters = call.arg(1);
  if (!meters.has_value()) return meters;
  const auto width = number_of(*meters);
  if (!width.has_value()) return failure("geom_buffer(): second argument must be numeric (meters)");
  return wkt_text(geo::geometry_buffer(**g, *width));
}

using GeometryOperation = std::expected<Geometry, std::string> (*)(const Geometry&, const Geometry&);

// Shared by union, intersection and difference. The operands are passed on in call order, which
// matters for the difference, g1 less g2.
ValueOutcome set_operation(const Call& call, GeometryOperation operation) {
  if (call.arity() != 2) return count_failure(call, "2 arguments: (g1, g2)");
  auto a = geometry_argument(call, 0);
  if (!a.has_value()) return failure(std::move(a.error()));
  // A first argument without a geometry ends the call, and the second is not looked at.
  if (!a->has_value()) return Value::null();
  auto b = geometry_argument(call, 1);
  if (!b.has_value()) return failure(std::move(b.error()));
  if (!b->has_value()) return Value::null();
  return wkt_text(operation(**a, **b));
}
ValueOutcome geom_union_fn(const Call& call) { return set_operation(call, geo::geometry_union); }
ValueOutcome geom_intersection_fn(const Call& call) { return set_operation(call, geo::geometry_intersection); }
ValueOutcome geom_difference_fn(const Call& call) { return set_operation(call, geo::geometry_difference); }

// The geometries of the WKT texts a List, or a text written as a list, holds; texts that do not
// parse and other elements are skipped.
std::vector<Geometry> listed_geometries(const Value& value) {
  // Declared out here because items may point into it; inside the branch it would be gone before
  // the loop reads the span.
  std::vector<Value> parsed_items;
  std::span<const Value> items;
  if (value.kind() == Kind::List) {
    items = value.as_list();
  } else if (value.kind() == Kind::String && value.as_string().starts_with('[') && value.as_string().ends_with(']')) {
    parsed_items = parse_list_value(value);
    items = parsed_items;
  }
  std::vector<Geometry> geometries;
  for (const Value& item : items) {
    // Skipping is silent, so a list of two good texts and one unreadable one gives two geometries.
    if (item.kind() != Kind::String) continue;
    if (auto geometry = geo::parse_wkt(item.as_string())) geometries.push_back(std::move(*geometry));
  }
  return geometries;
}

ValueOutcome geom_convex_hull_fn(const Call& call) {
  if (call.arity() == 0) return failure("geom_convex_hull() requires at least 1 argument");
  std::vector<Geometry> collected;
  // Only a sole argument is tried as a list; with two or more, each has to be a geometry by
  // itself.
  if (call.arity() == 1) {
    auto value = call.arg(0);
    if (!value.has_value()) return value;
    collected = listed_geometries(*value);
  }
  // This also catches a sole argument that gave nothing as a list, such as a single WKT text, and
  // resolves it as a geometry instead.
  if (collected.empty()) {
    for (std::size_t i = 0; i < call.arity(); ++i) {
      auto g = geometry_argument(call, i);
      if (!g.has_value()) return failure(std::move(g.error()));
      // Arguments without a geometry are left out, and the hull is built from the others.
      if (g->has_value()) collected.push_back(std::move(**g));
    }
  }
  // The hull function is never called with an empty collection.
  if (collected.empty()) return Value::null();
  return wkt_text(geo::geometries_convex_hull(collected));
}

// Ordered by length, then bytes.
constexpr NamedHandler kSpatialEntries[] = {
    {"area", area_fn},
    {"point", point_fn},
    {"centroid", centroid_fn},
    {"contains", contains_fn},
    {"distance", distance_fn},
    {"latitude", latitude_fn},
    {"longitude", longitude_fn},
    {"perimeter", perimeter_fn},
    {"geom_union", geom_union_fn},
    {"intersects", intersects_fn},
    {"geom_buffer", geom_buffer_fn},
    {"geom_length", geom_length_fn},
    {"geom_is_valid", geom_is_valid_fn},
    {"geom_difference", geom_difference_fn},
    {"geom_convex_hull", geom_convex_hull_fn},
    {"geom_intersection", geom_intersection_fn},
};
// The handlers are plain function pointers without state, so one constant table serves all
// executors and threads.
constexpr scalar_functions::detail::FamilyTable kSpatialFunctions{kSpatialEntries};

}  // namespace

// The Call borrows the arguments and the row for the length of this evaluation, and the handlers
// return Values and keep nothing from it.
FamilyOutcome CypherExecutor::eval_spatial_fn(std::string_view name, std::span<const ast::Expression> args,
                                              const ResultRow& row) const {
  return scalar_functions::detail::serve(kSpatialFunctions, {*this, name, args, row});
}

std::vector<std::string_view> scalar_functions::spatial::served_names() {
  return detail::table_names(kSpatialFunctions);
}

// Gives out a reference to the one constant table, which lives as long as the program.
const scalar_functions::detail::FamilyTable& scalar_functions::detail::spatial_family() { return kSpatialFunctions; }

}  // namespace ombrel::graph::languages::cypher::executor
