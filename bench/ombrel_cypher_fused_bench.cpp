// The executor's fused clauses against what they stand for, in the same run.
// FIGURE_spatial_join_vs_pairwise: the spatial join of 200 district outlines (40-vertex
// polygons over a 20 x 10 grid) and 50,000 located points, through a fresh executor each round
// so that reading the nodes' spatial data is timed, over a loop that tests every (district,
// point) pair with geometry_contains_point on geometries and points read beforehand (goal at
// most 0.1).
// FIGURE_optional_match_agg_vs_unfused: MATCH (a:A) OPTIONAL MATCH (a)-[:R]->(b) WITH a,
// count(b) AS n over 100,000 A nodes with about 10 R relationships each (to 10,000 B nodes),
// planned with the fusion, over the same query with its fusion pass disabled (goal at most 0.3).
// Memory storage, parallel work and lazy results off; the least of a few alternated rounds in
// processor time of the calling thread.
// limit optional_match_agg_vs_unfused <= 0.3
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/features/spatial/predicates.hpp"
#include "ombrel/graph/features/spatial/wkt_reader.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"
#include "ombrel/graph/languages/cypher/parser/parse_cypher.hpp"
#include "ombrel/graph/languages/cypher/planner/pipeline.hpp"
#include "support/best_of.hpp"
#include "support/load_average.hpp"
#include "support/scale.hpp"

namespace {

namespace cypher = ombrel::graph::languages::cypher;
namespace spatial = ombrel::graph::features::spatial;
using ombrel::datatypes::Value;
using ombrel::graph::dir_graph::DirGraph;
namespace storage = ombrel::graph::storage;

constexpr int kRounds = 3;

// Records the node twice, in the backend and in the index of its type, and returns its backend
// index for use as a relationship's end. The id joins type and number, such as A7, and fills both
// leading values of the node.
std::uint32_t add_node(DirGraph& graph, const std::string& type, std::uint32_t number, storage::PropertyMap props) {
  const auto key = *graph.interner.get_or_intern(type);
  const std::string id = fmt::format("{}{}", type, number);
  const auto node = *graph.backend.add_node(
      storage::NodeData{Value::string(id), Value::string(id), key, storage::PropertyStorage(std::move(props))});
  graph.type_indices.push_to_type(type, node);
  return node;
}

// ---- spatial join ----

constexpr int kColumns = 20;
constexpr int kRowsOfDistricts = 10;
// Counts the closing vertex, so an outline has 39 distinct corners and the first one repeated.
constexpr int kVertices = 40;
const int kPoints = bench_support::scaled<int>(50'000, 500);
constexpr double kCell = 0.01;  // degrees per district

// A wobbly outline inside the grid cell (column, row) of a city.
std::string district_wkt(int column, int row, std::mt19937_64& random) {
  // The radius is a share of the cell's width and stays at or below half of it, so an outline
  // keeps to its own cell and neighbouring districts do not overlap.
  std::uniform_real_distribution<double> wobble(0.38, 0.5);
  const double cx = -74.0 + (column + 0.5) * kCell;
  const double cy = 40.6 + (row + 0.5) * kCell;
  std::string text = "POLYGON((";
  std::string first;
  for (int i = 0; i < kVertices - 1; ++i) {
    // Dividing by 39 rather than 40 spreads the distinct corners evenly, about 9.23 degrees apart;
    // the step back to the first corner is the same size.
    const double angle = 2 * std::numbers::pi * i / (kVertices - 1);
    const double r = kCell * wobble(random);
    const std::string vertex = fmt::format("{:.7f} {:.7f}", cx + r * std::cos(angle), cy + r * std::sin(angle));
    // The first vertex is kept as text because the ring must end on exactly the same coordinates.
    // Computing it again would draw a new radius and leave the ring open.
    if (i == 0) first = vertex;
    text += vertex + ",";
  }
  return text + first + "))";
}

// Holds the same city in two forms: the graph for the join, and parsed outlines and points for the
// pairwise loop. Both must describe the same shapes, or the row counts compared later would
// differ.
struct SpatialCity {
  DirGraph graph;
  std::vector<spatial::Geometry> districts;
  std::vector<std::pair<double, double>> points;  // (lon, lat)
};

const SpatialCity& spatial_city() {
  // Built once, on the first call, which the benchmark makes before its timed rounds. The fixed
  // seed repeats the same draws, and outlines and points share one generator, so a change in the
  // order of draws changes the whole city.
  static const std::unique_ptr<SpatialCity> city = [] {
    auto made = std::make_unique<SpatialCity>();
    std::mt19937_64 random(11);
    const auto wkt = *made->graph.interner.get_or_intern("wkt_geometry");
    const auto lat = *made->graph.interner.get_or_intern("lat");
    const auto lon = *made->graph.interner.get_or_intern("lon");
    for (int row = 0; row < kRowsOfDistricts; ++row) {
      for (int column = 0; column < kColumns; ++column) {
        const std::string text = district_wkt(column, row, random);
        made->districts.push_back(*spatial::parse_wkt(text));
        // The size is read after the push, so districts are numbered from 1 (District1 to
        // District200), while venues start at 0.
        add_node(made->graph, "District", static_cast<std::uint32_t>(made->districts.size()),
                 storage::PropertyMap{{wkt, Value::string(text)}});
      }
    }
    // Points fall over the whole grid, longitude -74.0 to -73.8 and latitude 40.6 to 40.7.
    // Outlines cover roughly 0.6 of each cell, so many points lie in the gaps and must be rejected
    // by both sides.
    std::uniform_real_distribution<double> x(-74.0, -74.0 + kColumns * kCell);
    std::uniform_real_distribution<double> y(40.6, 40.6 + kRowsOfDistricts * kCell);
    for (int i = 0; i < kPoints; ++i) {
      const double px = x(random);
      const double py = y(random);
      made->points.emplace_back(px, py);
      add_node(made->graph, "Venue", static_cast<std::uint32_t>(i),
               storage::PropertyMap{{lat, Value::float64(py)}, {lon, Value::float64(px)}});
    }
    return made;
  }();
  return *city;
}

void bench_spatial_join_vs_pairwise(benchmark::State& state) {
  const SpatialCity& city = spatial_city();
  const cypher::executor::QueryParams params;
  // The clause is built by hand and given straight to the executor, so parsing and planning take
  // no part in the time.
  const cypher::ast::SpatialJoin join{.container_var = "d", .probe_var = "v", .container_type = "District",
                                      .probe_type = "Venue", .probe_kind = cypher::ast::SpatialProbeKind::Location,
                                      .remainder = std::nullopt};
  std::size_t joined = 0;
  std::size_t pairs = 0;
  double work = 0, floor = 0;
  for (auto _ : state) {
    // The times are assigned to variables declared outside the loop because the figures are worked
    // out after it.
    std::tie(work, floor) = bench_support::best_thread_cpu_seconds(
        kRounds,
        [&] {
          const auto executor = cypher::executor::CypherExecutor::with_params(city.graph, params, std::nullopt);
          auto set = executor.execute_spatial_join(join);
          // A failed join counts as zero rows, which the check after the loop refuses.
          joined = set ? set->rows.size() : 0;
        },
        [&] {
          // The closure runs once per round, so the count must restart; otherwise three rounds
          // would add up to three times the join's rows.
          pairs = 0;
          // At full scale this makes 50,000 x 200 = 10,000,000 tests, with no early exit once a
          // point has found its district.
          for (const auto& [x, y] : city.points) {
            for (const spatial::Geometry& district : city.districts) {
              pairs += spatial::geometry_contains_point(district, x, y) ? 1 : 0;
            }
          }
        });
  }
  if (joined != pairs || joined == 0) {
    state.SkipWithError(fmt::format("the join gave {} rows, the pairwise test {}", joined, pairs).c_str());
    return;
  }
  state.counters["rows"] = static_cast<double>(joined);
  state.counters["join_ms"] = work * 1e3;
  state.counters["pairwise_ms"] = floor * 1e3;
  state.counters["load_average"] = bench_support::load_average();
  state.counters["FIGURE_spatial_join_vs_pairwise"] = work / floor;
}
BENCHMARK(bench_spatial_join_vs_pairwise)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- OPTIONAL MATCH aggregate ----

const std::uint32_t kANodes = bench_support::scaled<std::uint32_t>(100'000, 1'000);
const std::uint32_t kBNodes = bench_support::scaled<std::uint32_t>(10'000, 100);
constexpr std::uint32_t kPerNode = 10;

// Builds the graph once and shares it between both plans. B nodes are drawn with repetition, so
// one A may draw the same B more than once.
const DirGraph& a_to_b_graph() {
  static const std::unique_ptr<DirGraph> graph = [] {
    auto made = std::make_unique<DirGraph>();
    std::mt19937_64 random(5);
    const auto r = *made->interner.get_or_intern("R");
    std::vector<std::uint32_t> as;
    std::vector<std::uint32_t> bs;
    for (std::uint32_t i = 0; i < kANodes; ++i) as.push_back(add_node(*made, "A", i, {}));
    for (std::uint32_t i = 0; i < kBNodes; ++i) bs.push_back(add_node(*made, "B", i, {}));
    for (const std::uint32_t a : as) {
      // The remainder is 0 to 4, so the mean degree is kPerNode, about 1,000,000 relationships at
      // full scale. No A node is left without one.
      const std::uint32_t degree = kPerNode - 2 + static_cast<std::uint32_t>(random() % 5);  // 8 to 12
      for (std::uint32_t e = 0; e < degree; ++e) {
        (void)made->backend.add_edge(a, bs[random() % kBNodes], storage::EdgeData{r, {}});
      }
    }
    return made;
  }();
  return *graph;
}

// Parses the query anew on each call because the planner rewrites it in place. The other passes
// stay enabled in both plans, so the ratio shows this fusion alone.
cypher::ast::CypherQuery planned(const DirGraph& graph, const cypher::executor::QueryParams& params, bool fuse) {
  auto query = *cypher::parser::parse_cypher("MATCH (a:A) OPTIONAL MATCH (a)-[:R]->(b) WITH a, count(b) AS n RETURN n");
  const cypher::planner::DisabledPasses disabled =
      fuse ? cypher::planner::DisabledPasses{} : cypher::planner::DisabledPasses{"fuse_optional_match_aggregate"};
  cypher::planner::optimize_with_disabled(query, graph, params, disabled);
  return query;
}

void bench_optional_match_agg_vs_unfused(benchmark::State& state) {
  const DirGraph& graph = a_to_b_graph();
  const cypher::executor::QueryParams params;
  const cypher::ast::CypherQuery fused = planned(graph, params, true);
  const cypher::ast::CypherQuery unfused = planned(graph, params, false);
  // Equal rows cannot show whether the fusion took place, so the plan itself is searched for the
  // fused clause.
  const bool has_fused = std::ranges::any_of(fused.clauses, [](const cypher::ast::Clause& clause) {
    return std::holds_alternative<cypher::ast::FusedOptionalMatchAggregate>(clause.form);
  });
  std::optional<cypher::CypherResult> fused_result;
  std::optional<cypher::CypherResult> unfused_result;
  // Both plans go through this one path, each run with a new executor. An error leaves the output
  // as it was, so a plan that never succeeds leaves it empty and is caught after the loop.
  const auto run = [&](const cypher::ast::CypherQuery& query, std::optional<cypher::CypherResult>& out) {
    auto executor = cypher::executor::CypherExecutor::with_params(graph, params, std::nullopt);
    executor.lazy_results = false;
    auto result = executor.execute_with_cap(query, std::nullopt);
    // From the second round on, this assignment also releases the previous round's result inside
    // the timed run, for both plans alike.
    if (result) out = std::move(*result);
  };
  double work = 0, floor = 0;
  for (auto _ : state) {
    std::tie(work, floor) = bench_support::best_thread_cpu_seconds(
        kRounds, [&] { run(fused, fused_result); }, [&] { run(unfused, unfused_result); });
  }
  // Rows are compared in order, so both plans must return them in the same sequence. OPTIONAL
  // MATCH keeps every A node and the grouping gives one row for each, hence exactly kANodes rows.
  if (!has_fused || !fused_result || !unfused_result || fused_result->rows != unfused_result->rows ||
      fused_result->rows.size() != kANodes) {
    state.SkipWithError("the fused and unfused queries disagree, or the query was not fused");
    return;
  }
  state.counters["fused_ms"] = work * 1e3;
  state.counters["unfused_ms"] = floor * 1e3;
  state.counters["load_average"] = bench_support::load_average();
  state.counters["FIGURE_optional_match_agg_vs_unfused"] = work / floor;
}
// One iteration is enough because the rounds are repeated inside the measurement.
BENCHMARK(bench_optional_match_agg_vs_unfused)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
