// The graph MCP server's boot: from the call of run_async to the answer of the first tools/list
// over pipes, for a portable file shaped like the music graph of a 50,000-track library, beside
// its floor, the engine's load of the same file alone, measured in the same run. Beside the
// ratio: the growth from a library of half the size to the whole one, which should stay near 2.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "ombrel/graph/io/load_file.hpp"
#include "ombrel/graph/io/spill_dir.hpp"
#include "ombrel_mcp/boot/server_run.hpp"
#include "support/best_of.hpp"
#include "support/load_average.hpp"
#include "support/saved_music_graph.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 5;
constexpr bench_support::MusicShape kWhole{50'000, 750'000};
constexpr bench_support::MusicShape kHalf{25'000, 375'000, 0.5};
constexpr std::string_view kSession =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},)"
    R"("clientInfo":{"name":"bench","version":"1"}}})"
    "\n"
    R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
    "\n"
    R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{}})"
    "\n";

// Reads `fd` until a line holding the answer to request 2 has arrived; false when it ends first.
bool read_until_list_answer(int fd) {
  std::string bytes;
  char chunk[65536];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) {
    bytes.append(chunk, static_cast<std::size_t>(n));
    const auto at = bytes.find(R"("id":2)");
    if (at != std::string::npos && bytes.find('\n', at) != std::string::npos) return true;
  }
  return false;
}

// The seconds from the call of run_async for `graph` to the answer of its first tools/list;
// then the client's input ends and the server is waited for.
double seconds_to_first_list(const fs::path& graph) {
  int to_server[2];
  int from_server[2];
  if (::pipe(to_server) != 0 || ::pipe(from_server) != 0) std::abort();
  if (::write(to_server[1], kSession.data(), kSession.size()) != static_cast<ssize_t>(kSession.size())) std::abort();
  ombrel_mcp::boot::Cli cli;
  cli.graph = graph;
  bool served = false;
  const double seconds = bench_support::seconds_of([&] {
    std::thread server([&] {
      served = ombrel_mcp::boot::run_async(cli, {}, {to_server[0], from_server[1], 2}).has_value();
      ::close(from_server[1]);
    });
    const bool answered = read_until_list_answer(from_server[0]);
    ::close(to_server[1]);
    server.join();
    if (!answered) std::abort();
  });
  ::close(to_server[0]);
  ::close(from_server[0]);
  if (!served) std::abort();
  return seconds;
}

void bench_boot_to_first_list(benchmark::State& state) {
  ::setenv("VIREO_LOG", "warn", 0);  // the boot's info lines would fill the report
  const fs::path dir = ombrel::graph::io::create_spill_dir("ombrel_mcp_boot_bench_").value();
  const fs::path whole = bench_support::saved_music_graph(dir, "whole.omb", kWhole);
  const fs::path half = bench_support::saved_music_graph(dir, "half.omb", kHalf);
  for (auto _ : state) benchmark::DoNotOptimize(seconds_to_first_list(whole));
  double boot_seconds = 1e9;
  double load_seconds = 1e9;
  double twice = 1e9;
  double once = 1e9;
  for (int r = 0; r < kRounds; ++r) {
    boot_seconds = std::min(boot_seconds, seconds_to_first_list(whole));
    load_seconds = std::min(load_seconds, bench_support::seconds_of([&] {
                              benchmark::DoNotOptimize(ombrel::graph::io::load_file(whole).value());
                            }));
    twice = std::min(twice, seconds_to_first_list(whole));
    once = std::min(once, seconds_to_first_list(half));
  }
  state.counters["boot_ms"] = boot_seconds * 1e3;
  state.counters["load_ms"] = load_seconds * 1e3;
  state.counters["FIGURE_boot_to_first_list"] = boot_seconds / load_seconds;
  state.counters["growth_twice_the_library"] = twice / once;
  state.counters["load_average"] = bench_support::load_average();
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

}  // namespace

BENCHMARK(bench_boot_to_first_list)->Unit(benchmark::kMillisecond)->Iterations(1);
