// User indexes: a point lookup in a 1,000,000-key equality index of four layers (a built layer
// and three layers added by writes on graph copies) beside std::unordered_map::find on the same
// keys, and 10,000 SETs of one property on a type of 1,000,000 nodes carrying a composite
// index over that property beside the same SETs on a type without indexes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "support/best_of.hpp"
#include "ombrel/datatypes/value_hash.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/index_upkeep.hpp"
#include "ombrel/graph/dir_graph/indexes.hpp"
#include "support/scale.hpp"

namespace {

using ombrel::datatypes::Value;
using namespace ombrel::graph;
using dir_graph::DirGraph;
using dir_graph::NodeList;

const std::uint32_t kKeys = bench_support::scaled<std::uint32_t>(1'000'000, 10'000);
const std::uint32_t kProbes = bench_support::scaled<std::uint32_t>(200'000, 2'000);
const std::uint32_t kSets = bench_support::scaled<std::uint32_t>(10'000, 100);
constexpr int kRounds = 5;

template <class Work, class Floor>
std::pair<double, double> best_seconds(Work&& work, Floor&& floor) {
  return bench_support::best_seconds(kRounds, work, floor);
}

// Catalogue numbers as a music library's ids look: short texts.
Value key_of(std::uint32_t i) { return Value::string("trk-" + std::to_string(i)); }

void bench_eq_index_lookup(benchmark::State& state) {
  dir_graph::HashLayer<Value, NodeList> built;
  std::unordered_map<Value, NodeList, ombrel::datatypes::ValueHash> plain;
  built.reserve(kKeys);
  plain.reserve(kKeys);
  for (std::uint32_t i = 0; i < kKeys; ++i) {
    built[key_of(i)].emplace(NodeList{i});
    plain.emplace(key_of(i), NodeList{i});
  }
  dir_graph::ValueIndex index(std::move(built));
  // Three graph copies that each wrote 1,000 keys: every write meets a shared tail.
  std::vector<dir_graph::ValueIndex> holders;
  std::mt19937 rng(7);
  for (int layer = 0; layer < 3; ++layer) {
    holders.push_back(index);
    for (int w = 0; w < 1000; ++w) {
      const std::uint32_t k = rng() % kKeys;
      index.entry_or_default(key_of(k)).push_back(k + 1);
      plain[key_of(k)].push_back(k + 1);
    }
  }
  if (index.layer_count() != 4) state.SkipWithError("the index does not have four layers");
  std::vector<Value> probes;
  for (std::uint32_t i = 0; i < kProbes; ++i) probes.push_back(key_of(rng() % kKeys));
  for (const Value& probe : probes) {
    if (*index.get(probe) != plain.find(probe)->second) state.SkipWithError("the index disagrees with the map");
  }
  std::size_t sink = 0;
  const auto layered = [&] {
    for (const Value& probe : probes) sink += index.get(probe)->size();
  };
  const auto floor = [&] {
    for (const Value& probe : probes) sink += plain.find(probe)->second.size();
  };
  for (auto _ : state) layered();
  const auto [index_seconds, map_seconds] = best_seconds(layered, floor);
  benchmark::DoNotOptimize(sink);
  state.counters["index_ns_per_lookup"] = index_seconds * 1e9 / kProbes;
  state.counters["map_ns_per_lookup"] = map_seconds * 1e9 / kProbes;
  state.counters["FIGURE_eq_index_lookup_vs_hashmap"] = index_seconds / map_seconds;
}
BENCHMARK(bench_eq_index_lookup)->Unit(benchmark::kMillisecond)->Iterations(3);

// A graph of kKeys nodes of `type`, each with a genre and a year held in its own map.
DirGraph library(const std::string& type) {
  DirGraph graph;
  const auto type_key = *graph.interner.get_or_intern(type);
  const auto genre = *graph.interner.get_or_intern("genre");
  const auto year = *graph.interner.get_or_intern("year");
  storage::StableGraph tables;
  tables.reserve(kKeys, 0);
  std::unordered_map<std::string, std::vector<std::uint32_t>> lists;
  auto& list = lists[type];
  list.reserve(kKeys);
  for (std::uint32_t i = 0; i < kKeys; ++i) {
    storage::PropertyMap props;
    props.emplace(genre, Value::string("genre-" + std::to_string(i % 40)));
    props.emplace(year, Value::int64(1950 + i % 70));
    list.push_back(*tables.add_node(
        storage::NodeData{Value::int64(i), Value::null(), type_key, storage::PropertyStorage(std::move(props))}));
  }
  graph.backend = storage::backend::GraphBackend::memory(std::move(tables));
  graph.type_indices.replace_with(std::move(lists));
  return graph;
}

// kSets SETs of the year, each written to the storage and reported to the indexes.
auto set_years(DirGraph& graph, const std::string& type, std::int64_t& round) {
  return [&graph, &type, &round] {
    const auto year = storage::InternedKey::from_name("year");
    ++round;
    for (std::uint32_t s = 0; s < kSets; ++s) {
      const std::uint32_t node = (s * 97'003u) % kKeys;
      const auto old = graph.backend.get_node_property(node, year);
      const Value value = Value::int64(2000 + (round + s) % 30);
      benchmark::DoNotOptimize(graph.backend.set_node_property(node, year, value));
      dir_graph::update_property_indices_for_set(graph, type, node, "year", old, value);
    }
  };
}

void bench_composite_set(benchmark::State& state) {
  DirGraph indexed = library("Track");
  DirGraph plain = library("Track");
  const std::vector<std::string> properties{"genre", "year"};
  if (!dir_graph::create_composite_index(indexed, "Track", properties)) state.SkipWithError("no composite index");
  const std::string type = "Track";
  std::int64_t round_a = 0;
  std::int64_t round_b = 0;
  for (auto _ : state) set_years(indexed, type, round_a)();
  const auto [index_seconds, plain_seconds] =
      best_seconds(set_years(indexed, type, round_a), set_years(plain, type, round_b));
  // The index still lists every node once, under its current values.
  const auto& composite = indexed.composite_indices.begin()->second;
  std::size_t listed = 0;
  for (const auto& [value, nodes] : composite.entries.iter()) listed += nodes->size();
  if (listed != kKeys) state.SkipWithError("the composite index lost or repeated nodes");
  state.counters["indexed_ms"] = index_seconds * 1e3;
  state.counters["plain_ms"] = plain_seconds * 1e3;
  state.counters["FIGURE_composite_set_vs_plain"] = index_seconds / plain_seconds;
}
BENCHMARK(bench_composite_set)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
