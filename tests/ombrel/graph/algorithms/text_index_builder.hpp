#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "ombrel/graph/algorithms/text_index_store.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace ombrel::graph::algorithms::testing {

// A text index store on (node type, property) that covers nothing yet: its first refresh
// indexes every node of the type.
inline TextIndexStore& add_store(dir_graph::DirGraph& graph, std::uint64_t limit = 1000,
                                 const std::string& node_type = "Track", const std::string& property = "title") {
  auto store = std::make_shared<TextIndexStore>(property, text_index::TextIndex{}, 0, IndexFreshness(limit));
  graph.text_indexes[{node_type, property}] = store;
  return *store;
}

}  // namespace ombrel::graph::algorithms::testing
