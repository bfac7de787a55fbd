// contains(c, p) per row over a million rows pairing 1,000 district outlines with venue nodes
// near them, their spatial data cached by a first pass, beside its floor: the bounding-box test
// and geometry_contains_point on the same geometries and points, taken out of the cache before
// timing. FIGURE_contains_cached_vs_direct is the time ratio (goal at most 2).
// limit contains_cached_vs_direct <= 2
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/features/spatial/predicates.hpp"
#include "ombrel/graph/features/spatial/wkt_writer.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/executor/expression/spatial_data.hpp"
#include "ombrel/graph/languages/cypher/parser/parse_cypher.hpp"
#include "support/best_of.hpp"
#include "support/load_average.hpp"
#include "support/scale.hpp"

namespace {

using ombrel::datatypes::Kind;
using ombrel::datatypes::Value;
using ombrel::graph::dir_graph::DirGraph;
using ombrel::graph::storage::InternedKey;
namespace cypher = ombrel::graph::languages::cypher;
namespace geo = ombrel::graph::features::spatial;
using cypher::executor::CypherExecutor;
using cypher::executor::QueryParams;
using cypher::executor::ResultRow;

constexpr std::uint32_t kDistricts = 1000;
constexpr std::uint32_t kVenuesPerDistrict = 4;
// Only the number of rows is scaled. The rows repeat the same 4,000 pairs of district and venue,
// so 1,000,000 rows pass over them 250 times, and even 10,000 rows reach each pair.
const int kRows = bench_support::scaled<int>(1'000'000, 10'000);
// This includes the closing point, so an outline has 47 distinct vertices.
constexpr int kOutlineVertices = 48;
constexpr int kRounds = 3;

// Latitude comes first here, while the geometry code takes x, the longitude, first. Swap the two
// when passing a centre on.
struct Centre {
  double lat, lon;
};

// Districts lie on a grid with 40 to a row, 0.1 degrees apart. District 85 has 85 / 40 = 2 and 85
// % 40 = 5, so its centre is at 40.2, -73.5. The largest outline radius, 0.04 * 1.2 = 0.048, is
// under half the spacing, so neighbouring outlines do not overlap.
Centre district_centre(std::uint32_t d) { return {40.0 + 0.1 * (d / 40), -74.0 + 0.1 * (d % 40)}; }

// The generator is taken by reference and moves on with each call, so districts get different
// outlines. Changing the number of draws here also moves all the venues, which are drawn from the
// same generator afterwards.
std::string district_outline(std::uint32_t d, std::mt19937_64& random) {
  std::uniform_real_distribution<double> wobble(0.8, 1.2);
  const Centre c = district_centre(d);
  geo::CoordList ring;
  for (int i = 0; i < kOutlineVertices - 1; ++i) {
    const double angle = 2 * std::numbers::pi * i / (kOutlineVertices - 1);
    const double r = 0.04 * wobble(random);
    ring.push_back({c.lon + r * std::cos(angle), c.lat + r * std::sin(angle)});
  }
  ring.push_back(ring.front());
  return geo::write_wkt(geo::Geometry{geo::Polygon{std::move(ring), {}}});
}

// Districts 0..999 with outlines, then four venues per district scattered around its centre
// (about half of them inside it).
DirGraph city() {
  DirGraph graph;
  for (const char* name : {"District", "Venue", "wkt_geometry", "lat", "lon"}) (void)graph.interner.get_or_intern(name);
  std::mt19937_64 random(58);
  std::uniform_real_distribution<double> offset(-0.05, 0.05);
  // The id is read from node_count before the node is added, so ids start at 0 and follow the
  // order of insertion.
  const auto add = [&](const char* type, std::vector<ombrel::graph::storage::KeyValue> properties) {
    ombrel::graph::storage::PropertyStorage storage;
    storage.replace_all(std::move(properties));
    (void)graph.backend.add_node(ombrel::graph::dir_graph::NodeData{
        Value::int64(graph.backend.node_count()), Value::null(), InternedKey::from_name(type), std::move(storage)});
  };
  // All districts have to be added before the first venue, because district_of_row and
  // venue_of_row compute node indexes from this layout instead of looking them up.
  for (std::uint32_t d = 0; d < kDistricts; ++d) {
    add("District", {{InternedKey::from_name("wkt_geometry"), Value::string(district_outline(d, random))}});
  }
  for (std::uint32_t d = 0; d < kDistricts; ++d) {
    for (std::uint32_t v = 0; v < kVenuesPerDistrict; ++v) {
      const Centre c = district_centre(d);
      // Offsets fill a square of side 0.1, area 0.01, around the centre. An outline with a mean
      // radius of 0.04 covers about 0.005 of it, which is where the share of one half comes from.
      add("Venue", {{InternedKey::from_name("lat"), Value::float64(c.lat + offset(random))},
                    {InternedKey::from_name("lon"), Value::float64(c.lon + offset(random))}});
    }
  }
  return graph;
}

std::uint32_t district_of_row(int i) { return static_cast<std::uint32_t>(i) % kDistricts; }
// A row is always paired with a venue of its own district, and the venue changes after each full
// pass over the districts. Row 2005 has district 5 and pass 2, so its venue is 1000 + 5 * 4 + 2 =
// 1022. The final 4 must stay equal to kVenuesPerDistrict.
std::uint32_t venue_of_row(int i) {
  return kDistricts + district_of_row(i) * kVenuesPerDistrict + (static_cast<std::uint32_t>(i) / kDistricts) % 4;
}

std::int64_t contained_by_query(const CypherExecutor& executor, const cypher::ast::Expression& contains) {
  ResultRow row;
  // The order of these two inserts fixes the positions used in the loop: entry 0 is c and entry 1
  // is p. The values are placeholders, overwritten before the first evaluation, so the timed loop
  // changes two numbers instead of building a row.
  row.nodes.insert("c", 0);
  row.nodes.insert("p", kDistricts);
  std::int64_t inside = 0;
  for (int i = 0; i < kRows; ++i) {
    row.nodes.entries[0].second = district_of_row(i);
    row.nodes.entries[1].second = venue_of_row(i);
    const auto value = executor.evaluate_expression(contains, row);
    // An error, a null or another non-Boolean result counts as not inside, so a failing query
    // shows up as a count that differs from the direct test.
    if (value.has_value() && value->is(Kind::Boolean) && value->as_boolean()) ++inside;
  }
  return inside;
}

// The geometry is borrowed from the executor's cache, so a pair is valid only while that cache
// keeps it. The box and the coordinates are copies.
struct DirectPair {
  const geo::Geometry* geometry;
  geo::BoundingBox box;
  double lat, lon;
};

std::int64_t contained_directly(const std::vector<DirectPair>& pairs) {
  std::int64_t inside = 0;
  for (const DirectPair& pair : pairs) {
    // Longitude is tested against x and latitude against y. The comparisons are strict, so a point
    // on the edge of the box still goes to the exact test.
    if (pair.lon < pair.box.min.x || pair.lon > pair.box.max.x || pair.lat < pair.box.min.y ||
        pair.lat > pair.box.max.y) {
      continue;
    }
    if (geo::geometry_contains_point(*pair.geometry, pair.lon, pair.lat)) ++inside;
  }
  return inside;
}

void bench_contains_cached_vs_direct(benchmark::State& state) {
  const DirGraph graph = city();
  const QueryParams params;
  const auto executor = CypherExecutor::with_params(graph, params, std::nullopt);
  auto query = cypher::parser::parse_cypher("RETURN contains(c, p)");
  // The expression is copied out of the parsed query. The lookup relies on RETURN being the first
  // and only clause of the text.
  const auto contains = std::get<cypher::ast::ReturnClause>(query->clauses.front().form).items.front().expression;
  // This pass must come before the lookups below, which dereference the cache entry of each
  // district and venue without a check. It also keeps the first, uncached reads out of the timed
  // rounds.
  const std::int64_t expected = contained_by_query(executor, contains);  // fills the cache

  std::vector<DirectPair> pairs;
  pairs.reserve(kRows);
  for (int i = 0; i < kRows; ++i) {
    const auto district = *executor.spatial_cache.find(district_of_row(i));
    const auto venue = *executor.spatial_cache.find(venue_of_row(i));
    pairs.push_back({district->geometry->geometry.get(), *district->geometry->box, venue->location->lat,
                     venue->location->lon});
  }
  // A count of zero or of every row is refused as well, since a test that always gave the same
  // answer would otherwise pass.
  if (contained_directly(pairs) != expected || expected == 0 || expected == kRows) {
    state.SkipWithError("the query and the direct test disagree");
    return;
  }
  double cached = 0, direct = 0;
  for (auto _ : state) {
    // The first callable selects the measure, processor time of the calling thread, and the two
    // after it are the sides compared, in the order of the tied results.
    std::tie(cached, direct) = bench_support::best_measured(
        kRounds, [](auto& run) { return bench_support::thread_cpu_seconds_of(run); },
        [&] { benchmark::DoNotOptimize(contained_by_query(executor, contains)); },
        [&] { benchmark::DoNotOptimize(contained_directly(pairs)); });
  }
  state.counters["inside_share"] = static_cast<double>(expected) / kRows;
  state.counters["cached_ns_per_row"] = cached * 1e9 / kRows;
  state.counters["direct_ns_per_row"] = direct * 1e9 / kRows;
  state.counters["load_average"] = bench_support::load_average();
  state.counters["FIGURE_contains_cached_vs_direct"] = cached / direct;
}
BENCHMARK(bench_contains_cached_vs_direct)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
