#pragma once
// A music library kept as a disk graph directory, built through DirGraph::new_disk, add_nodes
// and add_edges_from_specs and saved once: Track nodes with a hash, a title, a path and twenty
// columns of three kinds; one artist per ten tracks, one album per twelve, 120 genres; each
// track by its artist, on its album, in its genre, and similar to `similar_per_track` other
// tracks with a score. Removed with its directory.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/io/portable_writer.hpp"
#include "ombrel/graph/io/spill_dir.hpp"
#include "ombrel/graph/mutation/add_edges.hpp"
#include "ombrel/graph/mutation/add_nodes.hpp"
#include "ombrel/graph/storage/disk/directory.hpp"

namespace bench_support {

inline void must(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "%s failed\n", what.c_str());
  std::abort();
}

inline std::string track_hash_text(std::int64_t i) {
  return fmt::format("{:016x}", static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ull);
}
inline ombrel::datatypes::Value track_hash(std::int64_t i) { return ombrel::datatypes::Value::string(track_hash_text(i)); }

// Tracks keyed by a text hash, with a title, a path and columns of three kinds.
inline ombrel::datatypes::DataFrame library_track_table(std::int64_t tracks) {
  using ombrel::datatypes::ColumnType;
  constexpr int kColumns = 20;
  ombrel::datatypes::DataFrame table;
  std::vector<std::optional<std::string>> hashes, titles, paths;
  for (std::int64_t i = 0; i < tracks; ++i) {
    hashes.push_back(track_hash_text(i));
    titles.push_back(fmt::format("Track {}", i));
    paths.push_back(fmt::format("/music/{:03}/{}.mp3", i % 997, i));
  }
  must(table.add_column("content_hash", ColumnType::String, hashes).has_value(), "hash column");
  must(table.add_column("title", ColumnType::String, titles).has_value(), "title column");
  must(table.add_column("path", ColumnType::String, paths).has_value(), "path column");
  for (int c = 0; c < kColumns; ++c) {
    const std::string name = fmt::format("col_{}", c);
    if (c % 3 == 0) {
      std::vector<std::optional<std::int64_t>> cells;
      for (std::int64_t i = 0; i < tracks; ++i) cells.push_back((i * 31 + c) % 100000);
      must(table.add_column(name, ColumnType::Int64, cells).has_value(), name);
    } else if (c % 3 == 1) {
      std::vector<std::optional<double>> cells;
      for (std::int64_t i = 0; i < tracks; ++i) cells.push_back(static_cast<double>((i * 17 + c) % 1000) / 7.0);
      must(table.add_column(name, ColumnType::Float64, cells).has_value(), name);
    } else {
      std::vector<std::optional<std::string>> cells;
      for (std::int64_t i = 0; i < tracks; ++i) cells.push_back(fmt::format("value {}", (i * 13 + c) % 5000));
      must(table.add_column(name, ColumnType::String, cells).has_value(), name);
    }
  }
  return table;
}

inline void add_named_nodes(ombrel::graph::dir_graph::DirGraph& graph, const char* type, std::int64_t count) {
  ombrel::datatypes::DataFrame table;
  std::vector<std::optional<std::string>> names;
  for (std::int64_t i = 0; i < count; ++i) names.push_back(fmt::format("{} {}", type, i));
  must(table.add_column("name", ombrel::datatypes::ColumnType::String, names).has_value(), type);
  must(ombrel::graph::mutation::add_nodes(graph, std::move(table), type, "name", std::nullopt, std::nullopt).has_value(),
       type);
}

// Each track by its artist, on its album, in its genre, and similar to other tracks.
inline std::vector<ombrel::graph::mutation::EdgeSpec> library_relationships(std::int64_t tracks,
                                                                            std::int64_t similar_per_track) {
  using ombrel::datatypes::Value;
  std::vector<ombrel::graph::mutation::EdgeSpec> specs;
  specs.reserve(static_cast<std::size_t>(tracks * (3 + similar_per_track)));
  for (std::int64_t i = 0; i < tracks; ++i) {
    specs.push_back({"Track", "Artist", "BY", track_hash(i), Value::string(fmt::format("Artist {}", i / 10)), {}});
    specs.push_back({"Track", "Album", "ON", track_hash(i), Value::string(fmt::format("Album {}", i / 12)), {}});
    specs.push_back({"Track", "Genre", "IN_GENRE", track_hash(i), Value::string(fmt::format("Genre {}", i % 120)), {}});
    for (std::int64_t k = 1; k <= similar_per_track; ++k) {
      specs.push_back({"Track", "Track", "SIMILAR_TO", track_hash(i), track_hash((i * 7919 + k * 104729) % tracks),
                       {{"score", Value::float64(static_cast<double>(k) / 8.0)}}});
    }
  }
  return specs;
}

struct DiskMusicLibrary {
  std::filesystem::path root;  // the scratch directory; the graph directory is root / "library"
  std::filesystem::path graph_dir() const { return root / "library"; }
  ~DiskMusicLibrary() { (void)ombrel::graph::storage::disk::remove_tree(root); }
};

inline std::unique_ptr<DiskMusicLibrary> build_disk_music_library(const char* prefix, std::int64_t tracks,
                                                                  std::int64_t similar_per_track) {
  using ombrel::graph::dir_graph::DirGraph;
  auto out = std::make_unique<DiskMusicLibrary>();
  out->root = *ombrel::graph::io::create_spill_dir(prefix);
  auto created = DirGraph::new_disk(out->graph_dir());
  must(created.has_value(), "new_disk");
  auto graph = std::make_shared<DirGraph>(std::move(*created));
  must(ombrel::graph::mutation::add_nodes(*graph, library_track_table(tracks), "Track", "content_hash", "title",
                                          std::nullopt)
           .has_value(),
       "tracks");
  add_named_nodes(*graph, "Artist", tracks / 10);
  add_named_nodes(*graph, "Album", tracks / 12);
  add_named_nodes(*graph, "Genre", 120);
  must(ombrel::graph::mutation::add_edges_from_specs(*graph, library_relationships(tracks, similar_per_track))
           .has_value(),
       "relationships");
  must(ombrel::graph::io::save_graph_with(graph, out->graph_dir()).has_value(), "save");
  return out;
}

}  // namespace bench_support
