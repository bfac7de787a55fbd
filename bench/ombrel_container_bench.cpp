// The graph container: copying a graph of 1,000,000 nodes in 10 types (memory storage, type
// metadata and schemas, no user indexes) beside a graph of one node per type, and appending
// 1,000,000 nodes to one type of the type index through the appender the loaders use beside
// std::vector<uint32_t>::push_back (the same appends through push_to_type are shown beside).
// limit type_index_push_vs_vector <= 2
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/type_metadata.hpp"
#include "ombrel/graph/storage/type_index_appender.hpp"
#include "support/best_of.hpp"
#include "support/load_average.hpp"
#include "support/scale.hpp"

namespace {

using ombrel::datatypes::Value;
using namespace ombrel::graph;
using dir_graph::DirGraph;

constexpr std::uint32_t kTypes = 10;
constexpr std::uint32_t kPropertiesPerType = 12;
const std::uint32_t kAppends = bench_support::scaled<std::uint32_t>(1'000'000, 10'000);
constexpr int kRounds = 30;

std::string type_name(std::uint32_t t) { return "Type" + std::to_string(t); }

// A graph of `nodes_per_type` columnar nodes in each of kTypes types, with the metadata, column
// schemas and interned names a loader leaves behind.
DirGraph build_graph(std::uint32_t nodes_per_type) {
  storage::StableGraph tables;
  tables.reserve(std::size_t{nodes_per_type} * kTypes, 0);
  std::unordered_map<std::string, std::vector<std::uint32_t>> lists;
  DirGraph graph;
  for (std::uint32_t t = 0; t < kTypes; ++t) {
    const std::string type = type_name(t);
    const auto type_key = *graph.interner.get_or_intern(type);
    dir_graph::PropertyTypes props;
    ombrel::graph::dir_graph::TypeSchema schema;
    for (std::uint32_t p = 0; p < kPropertiesPerType; ++p) {
      const std::string property = "prop" + std::to_string(p);
      props[property] = "Float64";
      (void)schema.add_key(*graph.interner.get_or_intern(property));
    }
    dir_graph::upsert_node_type_metadata(graph, type, props);
    dir_graph::type_schemas_mut(graph)[type] = std::make_shared<const dir_graph::TypeSchema>(std::move(schema));
    auto& list = lists[type];
    for (std::uint32_t row = 0; row < nodes_per_type; ++row) {
      list.push_back(*tables.add_node(
          storage::NodeData{Value::null(), Value::null(), type_key, storage::PropertyStorage(storage::PropertyStorage::Columnar{row})}));
    }
  }
  graph.backend = storage::backend::GraphBackend::memory(std::move(tables));
  graph.type_indices.replace_with(std::move(lists));
  return graph;
}

template <class Work, class Floor>
std::pair<double, double> best_seconds(Work&& work, Floor&& floor) {
  return bench_support::best_seconds(kRounds, work, floor);
}

// Copies `graph` and drops the copy.
auto copy_and_drop(const DirGraph& graph) {
  return [&graph] {
    auto copy = graph.clone();
    benchmark::DoNotOptimize(copy);
  };
}

void bench_graph_copy(benchmark::State& state) {
  const DirGraph large = build_graph(kAppends / kTypes);
  const DirGraph small = build_graph(1);
  {
    const auto copy = large.clone();
    if (!copy || copy->type_indices.get("Type3")->size() != kAppends / kTypes ||
        copy->node_type_metadata != large.node_type_metadata) {
      state.SkipWithError("the copy lost its nodes or its shared maps");
    }
  }
  for (auto _ : state) {
    auto copy = large.clone();
    benchmark::DoNotOptimize(copy);
  }
  const auto [large_seconds, small_seconds] = best_seconds(copy_and_drop(large), copy_and_drop(small));
  state.counters["large_copy_us"] = large_seconds * 1e6;
  state.counters["small_copy_us"] = small_seconds * 1e6;
  state.counters["FIGURE_graph_copy_1m_vs_small"] = large_seconds / small_seconds;
}
BENCHMARK(bench_graph_copy)->Unit(benchmark::kMicrosecond);

storage::TypeIndexStore store_of_types() {
  std::unordered_map<std::string, std::vector<std::uint32_t>> lists;
  for (std::uint32_t t = 0; t < kTypes; ++t) lists[type_name(t)] = {};
  storage::TypeIndexStore store;
  store.replace_with(std::move(lists));
  return store;
}

// Both sides grow a list of kAppends nodes from empty and free it; the figure is the appends'
// own cost only when both write into memory the allocator kept from the round before. By
// default glibc's allocator returns such blocks to the system or keeps them depending on what
// the process freed before (after the graph copy benchmark, which builds and frees a graph of
// a million nodes, it keeps them). When it returns them, every round touches fresh pages,
// which on this kind of virtual machine cost several times the appends (about 480,000 page
// faults over this benchmark's rounds). So the benchmark keeps freed blocks of up to 32 MiB in
// the heap, whatever ran before it.
void keep_freed_blocks() {
  constexpr int kKeptBytes = 32 << 20;
  mallopt(M_MMAP_THRESHOLD, kKeptBytes);
  mallopt(M_TRIM_THRESHOLD, 2 * kKeptBytes);
}

void bench_type_index_push(benchmark::State& state) {
  keep_freed_blocks();
  const std::string track = type_name(3);
  const auto append_all = [&] {
    storage::TypeIndexStore store = store_of_types();
    {
      storage::TypeIndexAppender appender(store, track);
      for (std::uint32_t node = 0; node < kAppends; ++node) appender.push(node);
    }
    benchmark::DoNotOptimize(store);
    return store;
  };
  const auto push_all = [&] {
    storage::TypeIndexStore store = store_of_types();
    for (std::uint32_t node = 0; node < kAppends; ++node) store.push_to_type(track, node);
    benchmark::DoNotOptimize(store);
    return store;
  };
  const storage::TypeIndexStore appended = append_all();
  const storage::TypeIndexStore pushed = push_all();
  if (appended.get(track)->size() != kAppends || appended.get(track)->to_vec() != pushed.get(track)->to_vec()) {
    state.SkipWithError("the type index lost appends");
  }
  for (auto _ : state) benchmark::DoNotOptimize(append_all());
  const auto vector_fill = [] {
    std::vector<std::uint32_t> nodes;
    for (std::uint32_t node = 0; node < kAppends; ++node) nodes.push_back(node);
    benchmark::DoNotOptimize(nodes);
  };
  const auto [store_seconds, vector_seconds] = best_seconds(append_all, vector_fill);
  const auto [plain_seconds, plain_vector_seconds] = best_seconds(push_all, vector_fill);
  state.counters["append_ms"] = store_seconds * 1e3;
  state.counters["vector_ms"] = vector_seconds * 1e3;
  state.counters["push_to_type_vs_vector"] = plain_seconds / plain_vector_seconds;
  state.counters["load_average"] = bench_support::load_average();
  state.counters["FIGURE_type_index_push_vs_vector"] = store_seconds / vector_seconds;
  state.SetItemsProcessed(state.iterations() * kAppends);
}
BENCHMARK(bench_type_index_push)->Unit(benchmark::kMillisecond);

}  // namespace
