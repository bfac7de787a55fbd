#pragma once
// A generated graph shaped like the music graph of a library: by default 20,000 Track nodes
// with 88 columns (a third integers, floats and short texts each), the small node kinds, and
// 300,000 relationships with their connection type metadata, with its column stores built;
// larger libraries scale the counts. Shared by the portable file benchmarks.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ombrel/graph/dir_graph/columnar_rebuild.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/type_metadata.hpp"
#include "scale.hpp"

namespace bench_support {

using ombrel::datatypes::Value;
namespace graph_ns = ombrel::graph;

constexpr std::uint32_t kTrackColumns = 88;

// The size of a generated library: its tracks, relationships, and how many times the small
// node kinds' counts (those of a 20,000-track library) it holds; beside them, `vocabularies`
// node types named "Vocab{:04}" of `vocabulary_terms` nodes each, as a library tagged from
// many vocabularies keeps them, which relationships reach like the other nodes.
struct MusicShape {
  std::uint32_t tracks = 20'000;
  std::uint32_t relationships = 300'000;
  double kind_scale = 1.0;
  std::uint32_t vocabularies = 0;
  std::uint32_t vocabulary_terms = 4;
};
// A 100,000-track library: 128,000 nodes and 2,000,000 relationships (a hundredth at the small
// scale).
inline const MusicShape kLargeLibrary =
    scaled(MusicShape{100'000, 2'000'000, 28'000.0 / 7'480.0}, MusicShape{1'000, 20'000, 28'000.0 / 7'480.0});

struct Kind {
  const char* name;
  std::uint32_t count;
};
// The small node kinds of the music graph.
constexpr Kind kSmallKinds[] = {{"Artist", 4000}, {"Album", 2500}, {"Genre", 120}, {"Tag", 800}, {"Year", 60}};
constexpr const char* kRelTypes[] = {"BY", "ON", "IN_GENRE", "TAGGED", "RELEASED_IN", "SIMILAR_TO"};

inline std::uint32_t add_music_node(graph_ns::dir_graph::DirGraph& graph, const std::string& type, Value id, Value title, graph_ns::storage::PropertyMap props) {
  const auto key = *graph.interner.get_or_intern(type);
  const auto node = *graph.backend.add_node(
      graph_ns::storage::NodeData{std::move(id), std::move(title), key, graph_ns::storage::PropertyStorage(std::move(props))});
  graph.type_indices.push_to_type(type, node);
  return node;
}

// Track columns: a third integers, a third floats, a third short texts, as analysis and tags give.
inline std::shared_ptr<graph_ns::dir_graph::DirGraph> build_music_graph(MusicShape shape = {}) {
  auto graph = std::make_shared<graph_ns::dir_graph::DirGraph>();
  std::mt19937_64 rng(42);
  std::vector<graph_ns::storage::InternedKey> columns;
  auto& track_meta = (*graph->node_type_metadata)["Track"];
  for (std::uint32_t c = 0; c < kTrackColumns; ++c) {
    const std::string name = "col_" + std::to_string(c);
    columns.push_back(*graph->interner.get_or_intern(name));
    track_meta[name] = c % 3 == 0 ? "Int64" : c % 3 == 1 ? "Float64" : "String";
  }
  std::vector<std::uint32_t> nodes;
  for (std::uint32_t t = 0; t < shape.tracks; ++t) {
    graph_ns::storage::PropertyMap props;
    for (std::uint32_t c = 0; c < kTrackColumns; ++c) {
      if (c % 3 == 0) props.emplace(columns[c], Value::int64(static_cast<std::int64_t>(rng() % 100000)));
      if (c % 3 == 1) props.emplace(columns[c], Value::float64(static_cast<double>(rng() % 1000000) / 997.0));
      if (c % 3 == 2) props.emplace(columns[c], Value::string("value " + std::to_string(rng() % 5000)));
    }
    nodes.push_back(add_music_node(*graph, "Track", Value::string("track:" + std::to_string(t)),
                             Value::string("Track title " + std::to_string(t)), std::move(props)));
  }
  const auto name_key = *graph->interner.get_or_intern("name");
  for (const Kind& kind : kSmallKinds) {
    (*graph->node_type_metadata)[kind.name]["name"] = "String";
    const auto count = static_cast<std::uint32_t>(kind.count * shape.kind_scale);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::string label = std::string(kind.name) + " " + std::to_string(i);
      nodes.push_back(add_music_node(*graph, kind.name, Value::string(label), Value::string(label),
                               graph_ns::storage::PropertyMap{{name_key, Value::string(label)}}));
    }
  }
  for (std::uint32_t v = 0; v < shape.vocabularies; ++v) {
    const std::string type = fmt::format("Vocab{:04}", v);
    for (std::uint32_t i = 0; i < shape.vocabulary_terms; ++i) {
      const std::string label = fmt::format("{} term {}", type, i);
      nodes.push_back(add_music_node(*graph, type, Value::string(label), Value::string(label),
                                     graph_ns::storage::PropertyMap{{name_key, Value::string(label)}}));
    }
  }
  std::vector<graph_ns::storage::InternedKey> rel_types;
  for (const char* rel : kRelTypes) rel_types.push_back(*graph->interner.get_or_intern(rel));
  const auto weight = *graph->interner.get_or_intern("weight");
  for (std::uint32_t r = 0; r < shape.relationships; ++r) {
    const std::uint32_t source = static_cast<std::uint32_t>(rng() % shape.tracks);
    const std::uint32_t target = static_cast<std::uint32_t>(rng() % nodes.size());
    graph_ns::dir_graph::EdgeProperties props;
    if (r % 6 == 5) props = graph_ns::dir_graph::EdgeProperties({{weight, Value::float64(static_cast<double>(rng() % 1000) / 1000)}});
    (void)graph->backend.add_edge(source, target, graph_ns::storage::EdgeData{rel_types[r % 6], std::move(props)});
  }
  // The connection types as a bulk load records them: tracks point at nodes of every kind.
  for (const char* rel : kRelTypes) {
    graph_ns::dir_graph::upsert_connection_type_metadata(*graph, rel, "Track", "Track", {});
    for (const Kind& kind : kSmallKinds) {
      graph_ns::dir_graph::upsert_connection_type_metadata(*graph, rel, "Track", kind.name, {});
    }
  }
  if (!graph_ns::dir_graph::rebuild_column_stores(*graph)) std::abort();
  return graph;
}

}  // namespace bench_support
