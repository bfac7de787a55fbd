/*
 * Checks how an expression becomes a point or a geometry, and how often the work behind it is
 * done. The first two tables print the results of resolve_spatial and geom_arg, which treat
 * unusable input differently: the former mostly yields nothing, the latter an error. The last test
 * sends many rows through one executor, then a second, then a third shared by eight threads. It
 * uses a counter of computed entries to show that a node's spatial data is reused within an
 * executor.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "../spatial_nodes_fixture.hpp"
#include "expression_fixture.hpp"
#include "ombrel/graph/features/spatial/wkt_writer.hpp"
#include "ombrel/graph/languages/cypher/executor/expression/spatial_data.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using namespace testing;

// A lower-case "point" is a point printed as latitude and longitude; upper-case WKT is a shape,
// whose coordinates run longitude first. The two must stay distinct in the expectations: 'POINT(1
// 2)' as text resolves to a shape, but point(1, 2) to a point.
std::string resolution_line(const Outcome<std::optional<ResolvedSpatial>>& outcome) {
  if (!outcome.has_value()) return "error: " + outcome.error();
  if (!outcome->has_value()) return "nothing";
  if (const auto* point = (*outcome)->point()) return fmt::format("point {} {}", point->lat, point->lon);
  const BoxedGeometry& shape = *(*outcome)->shape();
  // A geometry with no extent has no bounding box, as LINESTRING EMPTY shows, and the suffix makes
  // that visible.
  return features::spatial::write_wkt(*shape.geometry) + (shape.box.has_value() ? "" : " without box");
}

std::string geometry_line(const Outcome<std::optional<features::spatial::Geometry>>& outcome) {
  if (!outcome.has_value()) return "error: " + outcome.error();
  if (!outcome->has_value()) return "nothing";
  return features::spatial::write_wkt(**outcome);
}

// Chooses the prefer_geometry argument. It decides for a bare node that offers both forms: n gives
// its polygon under kGeometryFirst and point 10 20 under kPointFirst.
enum class ResolutionMode { kGeometryFirst, kPointFirst };

TEST(SpatialResolution, Table) {
  struct Case {
    const char* text;
    ResolutionMode mode;
    const char* expected;
  };
  // Naming a property overrides the mode, so n.p yields the shape POINT(9 9) even under
  // kPointFirst, and n.entrance yields a point under kGeometryFirst. When a node has a geometry
  // but no location, kPointFirst falls back to the centroid: the square from 0 0 to 2 2 gives
  // point 1 1.
  const Case cases[] = {
      // a configured type: Int64 coordinates make the location; a bare node in either mode
      {"n", ResolutionMode::kPointFirst, "point 10 20"},
      {"n", ResolutionMode::kGeometryFirst, "POLYGON((0 0,4 0,4 4,0 4,0 0))"},
      // v.p: shapes before points before geometry before location
      {"n.p", ResolutionMode::kPointFirst, "POINT(9 9)"},
      {"n.entrance", ResolutionMode::kGeometryFirst, "point 1.5 2.5"},
      {"n.zone", ResolutionMode::kPointFirst, "POINT(5 6)"},
      {"n.geometry", ResolutionMode::kPointFirst, "POLYGON((0 0,4 0,4 4,0 4,0 0))"},
      {"n.location", ResolutionMode::kGeometryFirst, "point 10 20"},
      // a name the data lacks is read as an ordinary property
      {"n.zone_wkt", ResolutionMode::kGeometryFirst, "POINT(5 6)"},
      {"n.Zone", ResolutionMode::kGeometryFirst, "nothing"},
      {"n.lat_deg", ResolutionMode::kGeometryFirst, "nothing"},
      // a text latitude is no coordinate: the configured node has data, but no location
      {"s", ResolutionMode::kPointFirst, "nothing"},
      {"s", ResolutionMode::kGeometryFirst, "nothing"},
      {"s.location", ResolutionMode::kPointFirst, "nothing"},
      // conventional names: an unparsable candidate and a text latitude are passed over
      {"w", ResolutionMode::kGeometryFirst, "POINT(1 2)"},
      {"w", ResolutionMode::kPointFirst, "point 2 1"},
      {"w.geometry", ResolutionMode::kPointFirst, "POINT(1 2)"},
      {"c", ResolutionMode::kGeometryFirst, "LINESTRING(0 0,2 2)"},
      {"c", ResolutionMode::kPointFirst, "point 3 4"},
      {"c.location", ResolutionMode::kGeometryFirst, "point 3 4"},
      // a geometry-only node: its geometry, or its centroid as a point
      {"r", ResolutionMode::kGeometryFirst, "POLYGON((0 0,2 0,2 2,0 2,0 0))"},
      {"r", ResolutionMode::kPointFirst, "point 1 1"},
      // no spatial data, a vanished node
      {"e", ResolutionMode::kGeometryFirst, "nothing"},
      {"e.geometry", ResolutionMode::kGeometryFirst, "nothing"},
      {"gone", ResolutionMode::kPointFirst, "nothing"},
      // values: WKT text, a Point, and what is neither
      {"'POINT(1 2)'", ResolutionMode::kPointFirst, "POINT(1 2)"},
      {"'LINESTRING EMPTY'", ResolutionMode::kGeometryFirst, "LINESTRING EMPTY without box"},
      {"'not wkt'", ResolutionMode::kGeometryFirst, "nothing"},
      {"point(1, 2)", ResolutionMode::kGeometryFirst, "point 1 2"},
      {"pv", ResolutionMode::kGeometryFirst, "point 1 2"},
      {"m", ResolutionMode::kPointFirst, "nothing"},
      {"{latitude: 1, longitude: 2}", ResolutionMode::kPointFirst, "nothing"},
      {"null", ResolutionMode::kPointFirst, "nothing"},
      {"42", ResolutionMode::kPointFirst, "nothing"},
      // only evaluation fails
      {"$missing", ResolutionMode::kPointFirst, "error: Missing parameter: $missing"},
  };
  for (const StoredAs storage : kEveryStorage) {
    SpatialGraph fixture(storage);
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << stored_as_name(storage) << ": " << c.text);
      const bool prefer_geometry = c.mode == ResolutionMode::kGeometryFirst;
      EXPECT_EQ(resolution_line(fixture.executor.resolve_spatial(parsed_expression(c.text), fixture.row,
                                                                 prefer_geometry)),
                c.expected);
    }
  }
}

// The result here is always a geometry, so a point is converted and its axes swap: point(1, 2),
// latitude first, becomes POINT(2 1). Null and blank text count as no argument, while a node
// without spatial data or a plain number is an error.
TEST(SpatialResolution, GeometryArgumentTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"'  POINT(1 2)  '", "POINT(1 2)"},
      {"''", "nothing"},
      {"'   '", "nothing"},
      {"null", "nothing"},
      {"point(1, 2)", "POINT(2 1)"},
      {"n", "POLYGON((0 0,4 0,4 4,0 4,0 0))"},
      {"n.entrance", "POINT(2.5 1.5)"},
      {"e", "error: expected a WKT string, Point, or spatial node/property"},
      {"5", "error: expected a WKT string, Point, or spatial node/property"},
      {"{latitude: 1, longitude: 2}", "error: expected a WKT string, Point, or spatial node/property"},
  };
  SpatialGraph fixture(StoredAs::OwnMap);
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(geometry_line(fixture.executor.geom_arg(parsed_expression(text), fixture.row)), expected);
  }
  // Checked apart from the table because only the start of the message is fixed; the detail after
  // it is left open.
  const std::string invalid = geometry_line(fixture.executor.geom_arg(parsed_expression("'not wkt'"), fixture.row));
  EXPECT_TRUE(invalid.starts_with("error: Invalid WKT: ")) << invalid;
}

// --- The node spatial cache over many rows ---

constexpr std::uint32_t kCachedNodes = 1000;

std::vector<FixtureNode> located_spots() {
  std::vector<FixtureNode> nodes;
  for (std::uint32_t i = 0; i < kCachedNodes; ++i) {
    // Latitudes run from -60 to 39.9 and longitudes from 0 to 49.95, so no two nodes share a
    // place. The WKT text repeats the same position with longitude first.
    const double lat = -60.0 + 0.1 * i;
    nodes.push_back({"Spot", Value::int64(i), Value::null(),
                     {{"lat", Value::float64(lat)},
                      {"lon", Value::float64(0.05 * i)},
                      {"wkt", Value::string(fmt::format("POINT({} {})", 0.05 * i, lat))}}});
  }
  return nodes;
}

bool same_spatial_data(const NodeSpatialCache::Entry& a, const NodeSpatialCache::Entry& b) {
  // An entry may be null, and a null entry equals only another null one.
  if (a == nullptr || b == nullptr) return a == b;
  const auto same_shape = [](const std::optional<BoxedGeometry>& x, const std::optional<BoxedGeometry>& y) {
    if (!x.has_value() || !y.has_value()) return x.has_value() == y.has_value();
    // Geometries are compared by content, since the two executors compute their entries separately
    // and hold different objects.
    return *x->geometry == *y->geometry && x->box == y->box;
  };
  return a->location == b->location && same_shape(a->geometry, b->geometry) && a->points == b->points &&
         a->shapes.size() == b->shapes.size();
}

// Rows that meet every node ten times, in an order that scatters them.
std::vector<ResultRow> rows_meeting_each_node() {
  std::vector<ResultRow> rows;
  // 7 and 1000 share no factor, so any 1000 consecutive values of i reach each node exactly once:
  // i = 0 gives node 0, i = 1 node 7, i = 143 node 1.
  for (std::uint32_t i = 0; i < 10 * kCachedNodes; ++i) {
    ResultRow row;
    row.nodes.insert("n", (i * 7) % kCachedNodes);
    rows.push_back(std::move(row));
  }
  return rows;
}

TEST(NodeSpatialCache, EachNodeIsComputedOncePerQuery) {
  StoredGraph stored(StoredAs::Columnar, located_spots(), {}, [](DirGraph&) {});
  const QueryParams params;
  const auto rows = rows_meeting_each_node();
  const ast::Expression bare = parsed_expression("n");
  const ast::Expression wkt = parsed_expression("n.geometry");

  auto single = CypherExecutor::with_params(stored.graph(), params, std::nullopt);
  // The counter is not tied to an executor, so the test compares differences and never absolute
  // values.
  const std::uint64_t before = node_spatial_entries_computed();
  for (const ResultRow& row : rows) {
    // The bare node and its geometry are served by one entry: 20,000 resolutions over 10,000 rows
    // must add exactly 1,000 computations.
    ASSERT_TRUE(single.resolve_spatial(bare, row, false).value().has_value());
    ASSERT_TRUE(single.resolve_spatial(wkt, row, false).value().has_value());
  }
  EXPECT_EQ(node_spatial_entries_computed() - before, kCachedNodes);
  // rows[1] binds node 7. The expected text repeats the arithmetic of located_spots, so rounding
  // in the doubles prints alike on both sides.
  EXPECT_EQ(resolution_line(single.resolve_spatial(bare, rows[1], false)),
            fmt::format("point {} {}", -60.0 + 0.1 * 7, 0.05 * 7));

  auto second = CypherExecutor::with_params(stored.graph(), params, std::nullopt);
  const std::uint64_t before_second = node_spatial_entries_computed();
  for (const ResultRow& row : rows) ASSERT_TRUE(second.resolve_spatial(bare, row, true).has_value());
  EXPECT_EQ(node_spatial_entries_computed() - before_second, kCachedNodes) << "a new query computes again";

  auto shared = CypherExecutor::with_params(stored.graph(), params, std::nullopt);
  const std::uint64_t before_threads = node_spatial_entries_computed();
  std::vector<std::thread> workers;
  for (std::size_t w = 0; w < 8; ++w) {
    // The worker number is captured by value because the loop changes w while the threads run.
    workers.emplace_back([&, w] {
      // Workers walk the same rows from different offsets, worker 1 from row 1237, and alternate
      // between the two expressions, so lookups and insertions for different nodes overlap.
      for (std::size_t i = 0; i < rows.size(); ++i) {
        (void)shared.resolve_spatial(i % 2 == 0 ? bare : wkt, rows[(i + w * 1237) % rows.size()], w % 2 == 0);
      }
    });
  }
  // The counter and the cache are read after the joins, when no worker can still be adding
  // entries.
  for (auto& worker : workers) worker.join();
  // Workers that miss the same node at the same moment may each compute it, so the limit is one
  // computation per worker and node, not the exact count of the single-threaded run.
  EXPECT_LE(node_spatial_entries_computed() - before_threads, 8 * kCachedNodes);
  for (std::uint32_t node = 0; node < kCachedNodes; ++node) {
    const auto threaded = shared.spatial_cache.find(node);
    const auto alone = single.spatial_cache.find(node);
    // A lookup that finds nothing differs from a stored null entry, so presence is asserted before
    // the entries are dereferenced and compared.
    ASSERT_TRUE(threaded.has_value() && alone.has_value()) << node;
    EXPECT_TRUE(same_spatial_data(*threaded, *alone)) << node;
  }
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::executor
