// A plan-cache hit for a 200-byte query text (text hash, lookup under the shared lock, text
// comparison, two shared-pointer copies) against a lock-free std::unordered_map::find of the
// same text, both holding 512 texts, in the same run. FIGURE_plan_cache_hit_vs_map is the time ratio (goal at most 3).
// limit plan_cache_hit_vs_map <= 3
#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/languages/cypher/parser/parse_cypher.hpp"
#include "ombrel/graph/languages/cypher/plan_cache.hpp"

namespace {

namespace cypher = ombrel::graph::languages::cypher;
using Plan = std::shared_ptr<const cypher::ast::CypherQuery>;

constexpr int kBatch = 1000;  // lookups per timing, so that reading the clock costs little

std::string query_text() {
  std::string text =
      "MATCH (track:Track {genre: 'jazz'})-[:ON_ALBUM]->(album:Album) WHERE track.year >= 1959 AND "
      "track.bpm < 140 AND album.label = 'Columbia' RETURN track.title, track.year, album.title ORDER BY "
      "track.year LIMIT 25";
  text.resize(200, ' ');
  return text;
}

// Thread CPU time, so that other load on the machine does not bend the ratio.
double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void bench_plan_cache_hit_vs_map(benchmark::State& state) {
  const std::string text = query_text();
  auto parsed = cypher::parser::parse_cypher(text);
  if (!parsed) {
    state.SkipWithError(parsed.error().message().c_str());
    return;
  }
  const Plan plan = std::make_shared<const cypher::ast::CypherQuery>(std::move(*parsed));
  const auto warnings = std::make_shared<const std::vector<std::string>>();
  const ombrel::graph::dir_graph::DirGraph graph;
  // Both hold a full cache's worth of texts, as a busy process's cache does.
  cypher::PlanCache cache;
  std::unordered_map<std::string, Plan> floor_map;
  for (std::size_t i = 1; i < cypher::PlanCache::kCapacity; ++i) {
    const std::string other = std::to_string(i) + text.substr(std::to_string(i).size());
    cache.insert(graph.graph_id, graph.generation, false, other, cypher::CachedPlan{plan, warnings});
    floor_map.emplace(other, plan);
  }
  cache.insert(graph.graph_id, graph.generation, false, text, cypher::CachedPlan{plan, warnings});
  floor_map.emplace(text, plan);
  const auto first = cache.lookup(graph, false, text);
  if (!first || first->plan != plan || floor_map.find(text) == floor_map.end()) {
    state.SkipWithError("the cached plan is not served");
    return;
  }
  double hit = 0, find = 0;
  for (auto _ : state) {
    double start = cpu_seconds();
    for (int i = 0; i < kBatch; ++i) {
      const std::string* key = &text;
      benchmark::DoNotOptimize(key);  // the key is read again each time, as a caller's would be
      auto served = cache.lookup(graph, false, *key);
      benchmark::DoNotOptimize(served);
    }
    hit += cpu_seconds() - start;
    start = cpu_seconds();
    for (int i = 0; i < kBatch; ++i) {
      const std::string* key = &text;
      benchmark::DoNotOptimize(key);
      auto found = floor_map.find(*key);
      benchmark::DoNotOptimize(found);
    }
    find += cpu_seconds() - start;
  }
  state.counters["text_bytes"] = static_cast<double>(text.size());
  state.counters["hit_ns"] = hit / static_cast<double>(state.iterations() * kBatch) * 1e9;
  state.counters["find_ns"] = find / static_cast<double>(state.iterations() * kBatch) * 1e9;
  state.counters["FIGURE_plan_cache_hit_vs_map"] = hit / find;
}
BENCHMARK(bench_plan_cache_hit_vs_map)->Unit(benchmark::kMillisecond)->Iterations(2000);

}  // namespace
