#pragma once
// A graph shaped like a music library for the graph-algorithm benchmarks: 200,000 Track nodes
// with SIMILAR_TO edges to 10 others each, 20,000 Artist, 40,000 Album and 200 Genre nodes,
// and the BY, ON and IN_GENRE edges between them (about 2,640,000 edges), in memory storage.
// Built once per process.
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/storage/backend/live_edges.hpp"
#include "scale.hpp"

namespace bench_support {

namespace linked_music {

const std::uint32_t kTracks = bench_support::scaled<std::uint32_t>(200'000, 2'000);
constexpr std::uint32_t kSimilarPerTrack = 10;
const std::uint32_t kArtists = bench_support::scaled<std::uint32_t>(20'000, 200);
const std::uint32_t kAlbums = bench_support::scaled<std::uint32_t>(40'000, 400);
constexpr std::uint32_t kGenres = 200;

inline std::vector<std::uint32_t> add_kind(ombrel::graph::dir_graph::DirGraph& graph, const char* type,
                                           std::uint32_t count) {
  using ombrel::graph::storage::InternedKey;
  std::vector<std::uint32_t> nodes;
  for (std::uint32_t i = 0; i < count; ++i) {
    ombrel::graph::storage::NodeData node{ombrel::datatypes::Value::int64(i), ombrel::datatypes::Value::null(),
                                          InternedKey::from_name(type), {}};
    nodes.push_back(*graph.backend.add_node(std::move(node)));
    graph.type_indices.push_to_type(type, nodes.back());
  }
  return nodes;
}

inline void link(ombrel::graph::dir_graph::DirGraph& graph, std::uint32_t from, std::uint32_t to, const char* type) {
  (void)graph.backend.add_edge(
      from, to, ombrel::graph::storage::EdgeData{ombrel::graph::storage::InternedKey::from_name(type), {}});
}

}  // namespace linked_music

inline const ombrel::graph::dir_graph::DirGraph& linked_music_graph() {
  using namespace linked_music;
  static const ombrel::graph::dir_graph::DirGraph graph = [] {
    ombrel::graph::dir_graph::DirGraph g;
    std::mt19937_64 rng(17);
    const auto artists = add_kind(g, "Artist", kArtists);
    const auto albums = add_kind(g, "Album", kAlbums);
    const auto genres = add_kind(g, "Genre", kGenres);
    const auto tracks = add_kind(g, "Track", kTracks);
    g.backend.reserve_edges(kTracks * (kSimilarPerTrack + 3) + kAlbums);
    for (std::uint32_t a = 0; a < kAlbums; ++a) link(g, albums[a], artists[rng() % kArtists], "BY");
    for (std::uint32_t t = 0; t < kTracks; ++t) {
      const std::uint32_t album = static_cast<std::uint32_t>(rng() % kAlbums);
      link(g, tracks[t], albums[album], "ON");
      link(g, tracks[t], artists[album % kArtists], "BY");
      link(g, tracks[t], genres[rng() % kGenres], "IN_GENRE");
      for (std::uint32_t s = 0; s < kSimilarPerTrack; ++s) link(g, tracks[t], tracks[rng() % kTracks], "SIMILAR_TO");
    }
    return g;
  }();
  return graph;
}

// The graph's live edges as position pairs over `nodes` (every live node, in storage order),
// read through the live edge walk.
inline std::vector<std::pair<std::uint32_t, std::uint32_t>> walked_pairs(
    const ombrel::graph::dir_graph::DirGraph& graph, const std::vector<std::uint32_t>& nodes) {
  std::vector<std::uint32_t> position(graph.backend.node_slot_bound(), 0);
  for (std::uint32_t i = 0; i < nodes.size(); ++i) position[nodes[i]] = i;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  pairs.reserve(graph.backend.edge_count());
  ombrel::graph::storage::backend::walk_live_edge_ends(
      graph.backend, [&](const ombrel::graph::storage::backend::LiveEdgeEnds& edge) {
        pairs.emplace_back(position[edge.source], position[edge.target]);
        return true;
      });
  return pairs;
}

}  // namespace bench_support
