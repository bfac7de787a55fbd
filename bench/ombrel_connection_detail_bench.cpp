// The connection detail of SIMILAR_TO in a saved and reopened disk directory of a 100,000-track
// music library (twenty columns, artists, albums, genres): 1,000,000 SIMILAR_TO edges with a
// score beside 300,000 edges of three other types. Beside its floor: a hand-written visitor
// over the same endpoint-passing walk of the type that counts (source type, target type) pairs
// in a hash map and inserts the property values into a set per property. The best of a few
// alternated rounds of each, in processor time of the calling thread (both stay on it).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ombrel/datatypes/value_hash.hpp"
#include "ombrel/graph/dir_graph/caches.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/introspection/describe/connection_detail.hpp"
#include "ombrel/graph/io/load_file.hpp"
#include "support/best_of.hpp"
#include "support/disk_music_library.hpp"
#include "support/load_average.hpp"
#include "support/scale.hpp"

namespace {

using ombrel::datatypes::Value;
using ombrel::graph::dir_graph::DirGraph;
using ombrel::graph::storage::InternedKey;
using ombrel::graph::storage::InternedKeyHash;
using ombrel::graph::storage::backend::VisitAnswer;

const std::int64_t kTracks = bench_support::scaled<std::int64_t>(100'000, 1'000);
constexpr std::int64_t kSimilarPerTrack = 10;
constexpr int kRounds = 5;
const std::vector<std::string> kRequested = {"SIMILAR_TO"};

struct OpenLibrary {
  std::unique_ptr<bench_support::DiskMusicLibrary> files;
  std::shared_ptr<DirGraph> graph;
};

const DirGraph& similar_library() {
  static const OpenLibrary library = [] {
    OpenLibrary open;
    open.files = bench_support::build_disk_music_library("ombrel_connection_detail_bench_", kTracks, kSimilarPerTrack);
    auto loaded = ombrel::graph::io::load_file_with(open.files->graph_dir(), {});
    bench_support::must(loaded.has_value(), "open");
    open.graph = std::move(*loaded);
    return open;
  }();
  return *library.graph;
}

std::string connection_detail(const DirGraph& graph) {
  const auto query = graph.backend.begin_query();
  std::string out;
  const auto written = ombrel::graph::introspection::describe::write_connections_detail(out, graph, kRequested, 50, 40);
  return written ? out : std::string();
}

struct KeyPairHash {
  std::size_t operator()(const std::pair<InternedKey, InternedKey>& keys) const {
    return InternedKeyHash{}(keys.first) * 31 + InternedKeyHash{}(keys.second);
  }
};

// The floor: the pairs and the per-property value sets of every edge of the type.
std::size_t hand_written_visitor(const DirGraph& graph) {
  const auto query = graph.backend.begin_query();
  std::unordered_map<std::pair<InternedKey, InternedKey>, std::uint64_t, KeyPairHash> pairs;
  std::unordered_map<InternedKey, std::unordered_set<Value, ombrel::datatypes::KeyedValueHash>, InternedKeyHash> values;
  graph.backend.for_each_edge_of_conn_type_with_ends(
      InternedKey::from_name("SIMILAR_TO"), [&](std::uint32_t source, std::uint32_t target, const auto& edge) {
        const auto source_type = graph.backend.node_type_of(source);
        const auto target_type = graph.backend.node_type_of(target);
        if (source_type && target_type) ++pairs[{*source_type, *target_type}];
        for (const auto& [key, value] : edge.properties.pairs()) values[key].insert(value);
        return VisitAnswer::Continue;
      });
  std::size_t held = pairs.size();
  for (const auto& [key, set] : values) held += set.size();
  return held;
}

void bench_connection_detail_disk(benchmark::State& state) {
  const DirGraph& graph = similar_library();
  const std::string text = connection_detail(graph);
  const std::string edges = std::to_string(kTracks * kSimilarPerTrack);
  if (!text.starts_with("<connections>\n  <SIMILAR_TO count=\"" + edges + "\">\n") ||
      text.find("<pair from=\"Track\" to=\"Track\" count=\"" + edges + "\"/>") == std::string::npos ||
      text.find("<prop name=\"score\" type=\"float\" non_null=\"" + edges + "\" unique=\"10\"") == std::string::npos ||
      hand_written_visitor(graph) != 11) {
    state.SkipWithError("the connection detail differs from the graph");
  }
  double detail = 0;
  double floor = 0;
  for (auto _ : state) {
    std::tie(detail, floor) = bench_support::best_thread_cpu_seconds(
        kRounds, [&] { benchmark::DoNotOptimize(connection_detail(graph)); },
        [&] { benchmark::DoNotOptimize(hand_written_visitor(graph)); });
  }
  state.counters["cached_pairs"] = ombrel::graph::dir_graph::has_type_connectivity_cache(graph) ? 1 : 0;
  state.counters["detail_s"] = detail;
  state.counters["visitor_s"] = floor;
  state.counters["load_average"] = bench_support::load_average();
  state.counters["FIGURE_connection_detail_vs_loop"] = detail / floor;
}
BENCHMARK(bench_connection_detail_disk)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
