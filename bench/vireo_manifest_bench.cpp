// The MCP manifest reader: a manifest of 2000 Cypher tools read into its tree and validated,
// beside its floor, yaml-cpp's own node loader over the same text. Beside the ratio: the growth
// from 1000 tools to 2000, which a linear reader keeps near 2.
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "support/best_of.hpp"
#include "support/load_average.hpp"
#include "vireo/server/manifest/manifest.hpp"
#include "vireo/server/manifest/yaml_node.hpp"

namespace {

namespace manifest = vireo::server::manifest;

// Must stay even, because the growth ratio compares this many tools with kTools / 2.
constexpr int kTools = 2000;
constexpr int kRounds = 7;

// Doubled braces come out of fmt as single ones, so tool 7 holds {group: $g} and "LIMIT 7". Each
// entry mixes block mappings, a quoted scalar and nested flow collections, and the index keeps the
// names distinct.
std::string manifest_text(int tools) {
  std::string text = "name: bench\nextensions: {limits: {rows: 100}}\ntools:\n";
  for (int i = 0; i < tools; ++i) {
    text += fmt::format(
        "  - name: tool_{0}\n    description: Tracks of group {0}\n"
        "    cypher: \"MATCH (t:Track {{group: $g}}) RETURN t.title LIMIT {0}\"\n"
        "    parameters: {{g: {{type: integer, default: {0}}}, tags: [a, b, c]}}\n",
        i);
  }
  return text;
}

std::size_t tools_read(const std::string& text) {
  const auto root = manifest::load_yaml(text);
  // Loading can succeed and still give a null root, so both cases return 0 before the tree is
  // dereferenced.
  if (!root || *root == nullptr) return 0;
  const auto built = manifest::build(**root, "bench_mcp.yaml");
  return built ? built->tools.size() : 0;
}

void bench_manifest_load(benchmark::State& state) {
  const std::string whole = manifest_text(kTools);
  const std::string half = manifest_text(kTools / 2);
  // yaml-cpp's count is checked too, so that the floor is known to have read the same tools as the
  // reader it is compared with.
  if (tools_read(whole) != kTools || tools_read(half) != kTools / 2 || YAML::Load(whole)["tools"].size() != kTools) {
    state.SkipWithError("the tool counts disagree");
    return;
  }
  // Registered for one iteration, this loop gives the benchmark's reported time; the counters come
  // from the separate best-of-kRounds measurements below.
  for (auto _ : state) benchmark::DoNotOptimize(tools_read(whole));
  const auto [ours, floor] = bench_support::best_thread_cpu_seconds(
      kRounds, [&] { benchmark::DoNotOptimize(tools_read(whole)); },
      [&] { benchmark::DoNotOptimize(YAML::Load(whole)); });
  const auto [twice, once] = bench_support::best_thread_cpu_seconds(
      kRounds, [&] { benchmark::DoNotOptimize(tools_read(whole)); },
      [&] { benchmark::DoNotOptimize(tools_read(half)); });
  state.counters["manifest_vs_yaml_cpp_load"] = ours / floor;
  state.counters["growth_twice_the_tools"] = twice / once;
  // For example, 0.01 s over 2000 tools gives 5 microseconds per tool.
  state.counters["manifest_us_per_tool"] = ours * 1e6 / kTools;
  state.counters["load_average"] = bench_support::load_average();
}

}  // namespace

BENCHMARK(bench_manifest_load)->Unit(benchmark::kMillisecond)->Iterations(1);
