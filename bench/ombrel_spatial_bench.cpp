// Reading the WKT of a 10,000-vertex polygon with the engine's reader against GEOS's own WKT
// reader on the same text, in the same run. FIGURE_wkt_parse_vs_geos_reader is the time ratio
// (goal at most 1.5). FIGURE_wkt_read_doubling and FIGURE_wkt_write_doubling time the reader
// and the writer on twice the vertices against the 10,000 (goal about 2).
// limit wkt_parse_vs_geos_reader <= 1.5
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
#include "support/scale.hpp"

namespace {

namespace spatial = ombrel::graph::features::spatial;

const int kVertices = bench_support::scaled<int>(10000, 100);
constexpr int kRounds = 30;

// A lake-like outline around a city: a wobbly ring with coordinates at seven decimals.
spatial::Geometry lake(int vertices) {
  // The generator is seeded anew on each call, so calls with the same vertex count build the same
  // ring within one build.
  std::mt19937_64 random(57);
  std::uniform_real_distribution<double> wobble(0.9, 1.1);
  spatial::CoordList ring;
  // The count includes the closing point, so the loop makes one vertex fewer. For 100 vertices it
  // takes 99 steps of about 3.64 degrees and stops one step short of the full turn.
  for (int i = 0; i < vertices - 1; ++i) {
    const double angle = 2 * std::numbers::pi * i / (vertices - 1);
    const double r = 0.05 * wobble(random);
    // Scaling, rounding and scaling back leaves seven decimals: -73.93218456 becomes -739321846
    // and then -73.9321846.
    ring.push_back({std::round((-73.98 + r * std::cos(angle)) * 1e7) / 1e7,
                    std::round((40.75 + r * std::sin(angle)) * 1e7) / 1e7});
  }
  // The first point is copied exactly, not computed again, so the ring closes without a rounding
  // difference. GEOS refuses a polygon ring that is not closed.
  ring.push_back(ring.front());
  return spatial::Geometry{spatial::Polygon{std::move(ring), {}}};
}

std::string polygon_wkt() { return spatial::write_wkt(lake(kVertices)); }

void bench_wkt_parse_vs_geos_reader(benchmark::State& state) {
  const std::string text = polygon_wkt();
  // The _r functions keep their state in this context, so it must outlive the reader and each
  // geometry made with it.
  GEOSContextHandle_t ctx = GEOS_init_r();
  GEOSWKTReader* reader = GEOSWKTReader_create_r(ctx);
  const auto ours = spatial::parse_wkt(text);
  GEOSGeometry* theirs = GEOSWKTReader_read_r(ctx, reader, text.c_str());
  const auto vertices_expected = static_cast<std::size_t>(kVertices);
  // The order matters: both results are known to exist before either is looked into. GEOS counts
  // the closing point too, so both counts are compared with the full vertex number.
  if (!ours || theirs == nullptr || GEOSGetNumCoordinates_r(ctx, theirs) != kVertices ||
      std::get<spatial::Polygon>(ours->kind).exterior.size() != vertices_expected) {
    state.SkipWithError("the two readers disagree on the polygon");
    return;
  }
  GEOSGeom_destroy_r(ctx, theirs);
  double parse = 0, floor = 0;
  for (auto _ : state) {
    // Both sides also pay for releasing what they parsed: the engine's temporary ends with its
    // statement, and the GEOS geometry is destroyed in the same call.
    std::tie(parse, floor) = bench_support::best_seconds(
        kRounds, [&] { benchmark::DoNotOptimize(spatial::parse_wkt(text)); },
        [&] { GEOSGeom_destroy_r(ctx, GEOSWKTReader_read_r(ctx, reader, text.c_str())); });
  }
  // The reader goes first, because destroying it still needs the context.
  GEOSWKTReader_destroy_r(ctx, reader);
  GEOS_finish_r(ctx);
  state.counters["bytes"] = static_cast<double>(text.size());
  state.counters["parse_ms"] = parse * 1e3;
  state.counters["geos_ms"] = floor * 1e3;
  state.counters["load_average"] = bench_support::load_average();
  state.counters["FIGURE_wkt_parse_vs_geos_reader"] = parse / floor;
}
BENCHMARK(bench_wkt_parse_vs_geos_reader)->Unit(benchmark::kMillisecond)->Iterations(1);

void bench_wkt_doubling(benchmark::State& state) {
  const spatial::Geometry small = lake(kVertices);
  const spatial::Geometry large = lake(2 * kVertices);
  const std::string small_text = spatial::write_wkt(small);
  const std::string large_text = spatial::write_wkt(large);
  // This compares the complete geometry, so every coordinate must survive writing and reading
  // unchanged. A failed parse counts as different too.
  if (spatial::parse_wkt(large_text) != large) {
    state.SkipWithError("the written polygon does not read back");
    return;
  }
  double read_large = 0, read_small = 0, write_large = 0, write_small = 0;
  for (auto _ : state) {
    // The large input is the first callable and so lands in the first result. Linear cost gives a
    // ratio near 2, quadratic cost one near 4.
    std::tie(read_large, read_small) = bench_support::best_seconds(
        kRounds, [&] { benchmark::DoNotOptimize(spatial::parse_wkt(large_text)); },
        [&] { benchmark::DoNotOptimize(spatial::parse_wkt(small_text)); });
    // The writer is timed on the geometries themselves, so no parsing enters its ratio.
    std::tie(write_large, write_small) = bench_support::best_seconds(
        kRounds, [&] { benchmark::DoNotOptimize(spatial::write_wkt(large)); },
        [&] { benchmark::DoNotOptimize(spatial::write_wkt(small)); });
  }
  state.counters["load_average"] = bench_support::load_average();
  state.counters["FIGURE_wkt_read_doubling"] = read_large / read_small;
  state.counters["FIGURE_wkt_write_doubling"] = write_large / write_small;
}
BENCHMARK(bench_wkt_doubling)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
