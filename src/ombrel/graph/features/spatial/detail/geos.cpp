/*
 * Carries geometries into GEOS and back and turns its failures into error texts. Calls use a
 * context owned by the current thread, whose handler records the last message. to_geos checks the
 * coordinate range, then converts recursively; created geometries pass through geos_checked, which
 * takes ownership at once and collects the recorded message when there is no result. The way back
 * copies coordinates out of sequences that GEOS still owns.
 */
#include "ombrel/graph/features/spatial/detail/geos.hpp"

#include <cctype>
#include <cmath>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/overloaded.hpp"

namespace ombrel::graph::features::spatial::detail {
namespace {

// The casts in sequence and coords_of treat a list of coordinates as one run of doubles, which
// padding or a further field would break.
static_assert(sizeof(Coord) == 2 * sizeof(double), "coordinate lists are handed to GEOS as x, y buffers");

// What a failure reports when GEOS returned nothing and said nothing.
constexpr const char* kNoMessage = "it gave no result";

// One context per thread, with the last error GEOS reported on it.
class GeosThread {
 public:
  // The handler keeps the address of this object, so the object must stay where it was built.
  GeosThread() : handle_(GEOS_init_r()) { GEOSContext_setErrorMessageHandler_r(handle_, &GeosThread::on_error, this); }
  ~GeosThread() { GEOS_finish_r(handle_); }
  // A copy would finish the same context a second time. Deleting the copy operations also rules
  // out moves.
  GeosThread(const GeosThread&) = delete;
  GeosThread& operator=(const GeosThread&) = delete;

  GEOSContextHandle_t handle() const { return handle_; }
  // Reading resets the text, so a message already reported is not repeated for a later failure
  // that GEOS leaves unexplained.
  std::string take_error() { return std::exchange(last_error_, kNoMessage); }

  // While set, both geos_checked overloads fail on this thread, whatever GEOS returned.
  bool forced_failure = false;

 private:
  // Static because GEOS calls a plain function pointer; self is the object registered in the
  // constructor. The text is copied into the object's own string.
  static void on_error(const char* message, void* self) {
    std::string& error = static_cast<GeosThread*>(self)->last_error_;
    error = message;
    while (!error.empty() && std::isspace(static_cast<unsigned char>(error.back()))) error.pop_back();
  }

  GEOSContextHandle_t handle_;
  std::string last_error_ = kNoMessage;
};

GeosThread& geos_thread() {
  // Built on a thread's first use and finished when that thread ends, so threads need no lock
  // around their GEOS calls.
  thread_local GeosThread thread;
  return thread;
}

std::string failure(std::string_view operation) {
  GeosThread& thread = geos_thread();
  const std::string message = thread.forced_failure ? "failure forced by a test" : thread.take_error();
  return fmt::format("{} failed in the geometry library: {}", operation, message);
}

// Copies the coordinates as x, y pairs without Z or M. The result is a raw pointer: the geometry
// constructor it is passed to takes it over.
GEOSCoordSequence* sequence(const CoordList& coords) {
  return GEOSCoordSeq_copyFromBuffer_r(geos_context(), reinterpret_cast<const double*>(coords.data()),
                                       static_cast<unsigned>(coords.size()), 0, 0);
}

using Converted = std::expected<GeosGeometry, std::string>;

// Builds a collection of `type` from its converted members; GEOS takes the members over.
Converted collection(int type, std::vector<GeosGeometry> members, std::string_view operation) {
  std::vector<GEOSGeometry*> raw;
  // Reserving first means that no push_back can throw once a member has been released and has no
  // owner.
  raw.reserve(members.size());
  for (GeosGeometry& member : members) raw.push_back(member.release());
  return geos_checked(GEOSGeom_createCollection_r(geos_context(), type, raw.data(), static_cast<unsigned>(raw.size())),
                      operation);
}

Converted line(const CoordList& coords, std::string_view operation) {
  GEOSContextHandle_t ctx = geos_context();
  // A line with one coordinate does not take this path; GEOS refuses it and the caller gets an
  // error text.
  if (coords.empty()) return geos_checked(GEOSGeom_createEmptyLineString_r(ctx), operation);
  return geos_checked(GEOSGeom_createLineString_r(ctx, sequence(coords)), operation);
}

Converted ring(const CoordList& coords, std::string_view operation) {
  // GEOS accepts only a closed ring. Nothing is closed here, so a ring whose last coordinate
  // differs from its first comes back as an error.
  return geos_checked(GEOSGeom_createLinearRing_r(geos_context(), sequence(coords)), operation);
}

Converted polygon(const Polygon& p, std::string_view operation) {
  GEOSContextHandle_t ctx = geos_context();
  // Holes of a polygon without an exterior are ignored.
  if (p.exterior.empty()) return geos_checked(GEOSGeom_createEmptyPolygon_r(ctx), operation);
  auto shell = ring(p.exterior, operation);
  if (!shell) return shell;
  std::vector<GeosGeometry> holes;
  for (const CoordList& interior : p.interiors) {
    auto hole = ring(interior, operation);
    if (!hole) return hole;
    // Holes keep their owners until all have been converted, so an early return frees the shell
    // and the holes made so far.
    holes.push_back(std::move(*hole));
  }
  std::vector<GEOSGeometry*> raw;
  for (GeosGeometry& hole : holes) raw.push_back(hole.release());
  return geos_checked(
      GEOSGeom_createPolygon_r(ctx, shell->release(), raw.data(), static_cast<unsigned>(raw.size())), operation);
}

// Converts each item with `make` and gathers the results into a collection of `type`.
template <class Items, class Convert>
Converted converted_collection(int type, const Items& items, Convert&& make, std::string_view operation) {
  std::vector<GeosGeometry> members;
  members.reserve(items.size());
  for (const auto& item : items) {
    auto member = make(item);
    // The first member that fails ends the conversion, and the members already built are freed
    // with the vector.
    if (!member) return member;
    members.push_back(std::move(*member));
  }
  return collection(type, std::move(members), operation);
}

CoordList coords_of(const GEOSCoordSequence* seq) {
  GEOSContextHandle_t ctx = geos_context();
  unsigned size = 0;
  if (seq == nullptr || !GEOSCoordSeq_getSize_r(ctx, seq, &size)) return {};
  // The list gets its full size first, because GEOS writes two doubles per coordinate straight
  // into it.
  CoordList coords(size);
  GEOSCoordSeq_copyToBuffer_r(ctx, seq, reinterpret_cast<double*>(coords.data()), 0, 0);
  return coords;
}

Polygon polygon_from_geos(const GEOSGeometry& g) {
  GEOSContextHandle_t ctx = geos_context();
  Polygon p{coords_of(GEOSGeom_getCoordSeq_r(ctx, GEOSGetExteriorRing_r(ctx, &g))), {}};
  const int holes = GEOSGetNumInteriorRings_r(ctx, &g);
  for (int i = 0; i < holes; ++i) {
    p.interiors.push_back(coords_of(GEOSGeom_getCoordSeq_r(ctx, GEOSGetInteriorRingN_r(ctx, &g, i))));
  }
  return p;
}

// Flattens nested collections into one list by recursion. Points and lines are dropped: a
// collection of one line and two polygons yields two polygons.
void gather_polygons(const GEOSGeometry& g, MultiPolygon& out) {
  GEOSContextHandle_t ctx = geos_context();
  const int type = GEOSGeomTypeId_r(ctx, &g);
  if (type == GEOS_POLYGON) {
    // Skipping empty polygons makes an empty GEOS result an empty multi-polygon, not one with an
    // empty member.
    if (!GEOSisEmpty_r(ctx, &g)) out.polygons.push_back(polygon_from_geos(g));
  } else if (type == GEOS_MULTIPOLYGON || type == GEOS_GEOMETRYCOLLECTION) {
    const int count = GEOSGetNumGeometries_r(ctx, &g);
    for (int i = 0; i < count; ++i) gather_polygons(*GEOSGetGeometryN_r(ctx, &g, i), out);
  }
}

// Does no range check of its own; to_geos has checked the whole geometry, nested members included,
// before the first call.
Converted convert(const Geometry& geometry, std::string_view operation) {
  GEOSContextHandle_t ctx = geos_context();
  return std::visit(
      common::Overloaded{
          [&](const Point& p) { return geos_checked(GEOSGeom_createPointFromXY_r(ctx, p.coord.x, p.coord.y), operation); },
          [&](const LineString& l) { return line(l.coords, operation); },
          [&](const Polygon& p) { return polygon(p, operation); },
          [&](const MultiPoint& m) {
            return converted_collection(
                GEOS_MULTIPOINT, m.points,
                [&](const Coord& c) { return geos_checked(GEOSGeom_createPointFromXY_r(ctx, c.x, c.y), operation); },
                operation);
          },
          [&](const MultiLineString& m) {
            return converted_collection(
                GEOS_MULTILINESTRING, m.lines, [&](const LineString& l) { return line(l.coords, operation); },
                operation);
          },
          [&](const MultiPolygon& m) {
            return converted_collection(
                GEOS_MULTIPOLYGON, m.polygons, [&](const Polygon& p) { return polygon(p, operation); }, operation);
          },
          [&](const GeometryCollection& c) {
            return converted_collection(
                GEOS_GEOMETRYCOLLECTION, c.members, [&](const Geometry& g) { return convert(g, operation); },
                operation);
          },
      },
      geometry.kind);
}

}  // namespace

GEOSContextHandle_t geos_context() { return geos_thread().handle(); }

void GeosDeleter::operator()(GEOSGeometry* geometry) const { GEOSGeom_destroy_r(geos_context(), geometry); }

std::expected<GeosGeometry, std::string> geos_checked(GEOSGeometry* result, std::string_view operation) {
  // Ownership is taken before the test, so a valid result is still freed when a failure is forced.
  GeosGeometry owned(result);
  if (owned == nullptr || geos_thread().forced_failure) return std::unexpected(failure(operation));
  return owned;
}

std::expected<bool, std::string> geos_checked(char result, std::string_view operation) {
  // GEOS predicates answer 0 or 1 and return 2 on an exception.
  if ((result != 0 && result != 1) || geos_thread().forced_failure) return std::unexpected(failure(operation));
  return result == 1;
}

std::expected<void, std::string> geos_can_take(const Geometry& geometry, std::string_view operation) {
  bool in_range = true;
  for_each_coord(geometry, CollectionMembers::Visited, [&](const Coord& c) {
    // A comparison with NaN is false and infinity exceeds the limit, so this one test also refuses
    // coordinates that are not finite.
    in_range = in_range && std::abs(c.x) <= kMaxGeosCoordinate && std::abs(c.y) <= kMaxGeosCoordinate;
  });
  if (in_range) return {};
  return std::unexpected(fmt::format(
      "{} refused: the geometry library computes only with finite coordinates within ±1e15", operation));
}

std::expected<GeosGeometry, std::string> to_geos(const Geometry& geometry, std::string_view operation) {
  if (auto fits = geos_can_take(geometry, operation); !fits) return std::unexpected(std::move(fits.error()));
  return convert(geometry, operation);
}

MultiPolygon polygons_from_geos(const GEOSGeometry& geometry) {
  MultiPolygon out;
  gather_polygons(geometry, out);
  return out;
}

CoordList coords_from_geos(const GEOSGeometry& geometry) {
  GEOSContextHandle_t ctx = geos_context();
  // A hull can be a polygon, a segment or a point. Only the polygon keeps its coordinates in a
  // ring; the others have a sequence of their own.
  if (GEOSGeomTypeId_r(ctx, &geometry) == GEOS_POLYGON) return polygon_from_geos(geometry).exterior;
  return coords_of(GEOSGeom_getCoordSeq_r(ctx, &geometry));
}

int orientation(const Coord& a, const Coord& b, const Coord& p) {
  // The side is 1 when p lies left of the line from a to b, -1 when right: (0,0), (1,0), (0,1)
  // gives 1. The 2 that GEOS returns on an exception becomes 0, like collinear points.
  const int side = GEOSOrientationIndex_r(geos_context(), a.x, a.y, b.x, b.y, p.x, p.y);
  return side == 1 || side == -1 ? side : 0;
}

// Affects only the thread that creates the object. The flag is not counted, so the end of an inner
// scope also ends the outer one's effect.
ScopedGeosFailure::ScopedGeosFailure() { geos_thread().forced_failure = true; }
ScopedGeosFailure::~ScopedGeosFailure() { geos_thread().forced_failure = false; }

}  // namespace ombrel::graph::features::spatial::detail
