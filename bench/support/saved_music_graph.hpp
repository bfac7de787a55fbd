#pragma once
// A music-shaped graph saved as a portable file, for benchmarks that open or serve one.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "ombrel/graph/io/portable_writer.hpp"
#include "music_graph.hpp"

namespace bench_support {

// The graph of `shape` saved as `dir`/`name`; aborts when it cannot be saved.
inline std::filesystem::path saved_music_graph(const std::filesystem::path& dir, const char* name, MusicShape shape) {
  auto graph = build_music_graph(shape);
  const std::filesystem::path path = dir / name;
  if (auto saved = ombrel::graph::io::save_graph_with(graph, path); !saved) {
    std::fprintf(stderr, "save failed: %s\n", saved.error().message.c_str());
    std::abort();
  }
  return path;
}

}  // namespace bench_support
