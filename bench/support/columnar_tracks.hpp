#pragma once
// A library of analysed tracks as one column store: `count` Track nodes in memory storage with
// the handful of columns an analysed track carries (bpm, energy, genre, year), no aliases.
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/storage/column_store_map.hpp"

namespace bench_support {

inline ombrel::graph::storage::InternedKey interned(ombrel::graph::dir_graph::DirGraph& graph,
                                                    std::string_view name) {
  return *graph.interner.get_or_intern(name);
}

// Genres are drawn at random, so a filter on them is not a predictable branch: five named
// ones, or "genre {n}" of `genre_count` when that is set.
inline std::unique_ptr<ombrel::graph::dir_graph::DirGraph> columnar_tracks(std::uint32_t count, std::uint32_t seed,
                                                                           std::uint32_t genre_count = 0) {
  using ombrel::datatypes::Value;
  using ombrel::graph::storage::ColumnStore;
  using ombrel::graph::storage::PropertyStorage;
  auto graph = std::make_unique<ombrel::graph::dir_graph::DirGraph>();
  const auto track = interned(*graph, "Track");
  const auto bpm = interned(*graph, "bpm");
  const auto energy = interned(*graph, "energy");
  const auto genre = interned(*graph, "genre");
  const auto year = interned(*graph, "year");
  auto store = std::make_shared<ColumnStore>(
      *ColumnStore::create(std::make_shared<ombrel::graph::dir_graph::TypeSchema>(), {}, graph->interner));
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const char* genres[] = {"rock", "jazz", "ambient", "techno", "folk"};
  for (std::uint32_t i = 0; i < count; ++i) {
    store->push_id(Value::string(fmt::format("track-{}", i)));
    store->push_title(Value::string(fmt::format("Song {}", i)));
    const double drawn_bpm = 60 + 120 * unit(rng);
    const double drawn_energy = unit(rng);
    std::string drawn_genre = genre_count == 0 ? genres[rng() % 5] : fmt::format("genre {}", rng() % genre_count);
    const std::vector<ombrel::graph::storage::KeyValue> cells = {{bpm, Value::float64(drawn_bpm)},
                                                                 {energy, Value::float64(drawn_energy)},
                                                                 {genre, Value::string(std::move(drawn_genre))},
                                                                 {year, Value::int64(1960 + i % 60)}};
    (void)store->push_row(cells);
  }
  graph->backend.install_column_store(track, std::move(store));
  for (std::uint32_t i = 0; i < count; ++i) {
    (void)graph->backend.add_node(ombrel::graph::dir_graph::NodeData{
        Value::null(), Value::null(), track, PropertyStorage(PropertyStorage::Columnar{i})});
  }
  return graph;
}

}  // namespace bench_support
