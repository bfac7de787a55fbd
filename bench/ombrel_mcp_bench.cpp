// Opening the served graph: open_or_create of a portable file shaped like the music graph of a
// 10,000-track library, beside its floor, the engine's load of the same file alone, measured in
// the same run. Beside the ratio: the growth from a library of half the size to the whole one,
// which should stay near 2.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "ombrel/graph/io/load_file.hpp"
#include "ombrel/graph/io/spill_dir.hpp"
#include "ombrel_mcp/tools/open.hpp"
#include "support/best_of.hpp"
#include "support/load_average.hpp"
#include "support/saved_music_graph.hpp"

namespace {

namespace fs = std::filesystem;
using ombrel_mcp::tools::GraphState;

constexpr int kRounds = 5;
constexpr bench_support::MusicShape kWhole{10'000, 150'000};
constexpr bench_support::MusicShape kHalf{5'000, 75'000, 0.5};

void open_served(const GraphState& state, const fs::path& path) {
  if (auto opened = ombrel_mcp::tools::open_or_create(state, path, std::nullopt); !opened) {
    std::fprintf(stderr, "open failed: %s\n", opened.error().c_str());
    std::abort();
  }
}

void bench_open_served_graph(benchmark::State& state) {
  const fs::path dir = ombrel::graph::io::create_spill_dir("ombrel_mcp_bench_").value();
  const fs::path whole = bench_support::saved_music_graph(dir, "whole.omb", kWhole);
  const fs::path half = bench_support::saved_music_graph(dir, "half.omb", kHalf);
  GraphState served = GraphState::create(std::nullopt);
  served.set_read_only(true);
  open_served(served, whole);
  if (served.schema()->node_count != ombrel::graph::io::load_file(whole).value()->backend.node_count()) {
    state.SkipWithError("the served graph is not the file's");
    return;
  }
  for (auto _ : state) open_served(served, whole);
  const auto [open_seconds, load_seconds] = bench_support::best_seconds(
      kRounds, [&] { open_served(served, whole); },
      [&] { benchmark::DoNotOptimize(ombrel::graph::io::load_file(whole).value()); });
  const auto [twice, once] =
      bench_support::best_seconds(kRounds, [&] { open_served(served, whole); }, [&] { open_served(served, half); });
  state.counters["open_ms"] = open_seconds * 1e3;
  state.counters["load_ms"] = load_seconds * 1e3;
  state.counters["FIGURE_open_vs_load"] = open_seconds / load_seconds;
  state.counters["growth_twice_the_library"] = twice / once;
  state.counters["load_average"] = bench_support::load_average();
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

}  // namespace

BENCHMARK(bench_open_served_graph)->Unit(benchmark::kMillisecond)->Iterations(1);
