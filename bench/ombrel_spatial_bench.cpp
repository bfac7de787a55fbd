// Reading the WKT of a 10,000-vertex polygon with the engine's reader against GEOS's own WKT
// reader on the same text, in the same run. FIGURE_wkt_parse_vs_geos_reader is the time ratio
// (goal at most 1.5).
#include <benchmark/benchmark.h>
#include <geos_c.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>

#include "support/best_of.hpp"
#include "support/load_average.hpp"
#include "ombrel/graph/features/spatial/wkt_reader.hpp"
#include "ombrel/graph/features/spatial/wkt_writer.hpp"

namespace {

namespace spatial = ombrel::graph::features::spatial;

constexpr int kVertices = 10000;
constexpr int kRounds = 30;

// A lake-like outline around a city: a wobbly ring with coordinates at seven decimals.
std::string polygon_wkt() {
  std::mt19937_64 random(57);
  std::uniform_real_distribution<double> wobble(0.9, 1.1);
  spatial::CoordList ring;
  for (int i = 0; i < kVertices - 1; ++i) {
    const double angle = 2 * std::numbers::pi * i / (kVertices - 1);
    const double r = 0.05 * wobble(random);
    ring.push_back({std::round((-73.98 + r * std::cos(angle)) * 1e7) / 1e7,
                    std::round((40.75 + r * std::sin(angle)) * 1e7) / 1e7});
  }
  ring.push_back(ring.front());
  return spatial::write_wkt(spatial::Geometry{spatial::Polygon{std::move(ring), {}}});
}

void bench_wkt_parse_vs_geos_reader(benchmark::State& state) {
  const std::string text = polygon_wkt();
  GEOSContextHandle_t ctx = GEOS_init_r();
  GEOSWKTReader* reader = GEOSWKTReader_create_r(ctx);
  const auto ours = spatial::parse_wkt(text);
  GEOSGeometry* theirs = GEOSWKTReader_read_r(ctx, reader, text.c_str());
  if (!ours || theirs == nullptr || GEOSGetNumCoordinates_r(ctx, theirs) != kVertices ||
      std::get<spatial::Polygon>(ours->kind).exterior.size() != kVertices) {
    state.SkipWithError("the two readers disagree on the polygon");
    return;
  }
  GEOSGeom_destroy_r(ctx, theirs);
  double parse = 0, floor = 0;
  for (auto _ : state) {
    std::tie(parse, floor) = bench_support::best_seconds(
        kRounds, [&] { benchmark::DoNotOptimize(spatial::parse_wkt(text)); },
        [&] { GEOSGeom_destroy_r(ctx, GEOSWKTReader_read_r(ctx, reader, text.c_str())); });
  }
  GEOSWKTReader_destroy_r(ctx, reader);
  GEOS_finish_r(ctx);
  state.counters["bytes"] = static_cast<double>(text.size());
  state.counters["parse_ms"] = parse * 1e3;
  state.counters["geos_ms"] = floor * 1e3;
  state.counters["load_average"] = bench_support::load_average();
  state.counters["FIGURE_wkt_parse_vs_geos_reader"] = parse / floor;
}
BENCHMARK(bench_wkt_parse_vs_geos_reader)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
