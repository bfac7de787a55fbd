#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel::graph::dir_graph {
class DirGraph;
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::algorithms {

// The state of one embedding store's index, as the schema catalogue shows it. A store made
// from a text column is named after the column plus "_emb"; `column` is shown without it.
struct VectorIndexStatus {
  std::string node_type;
  std::string column;
  std::uint64_t pending = 0;      // changed slots plus slots the index does not cover yet
  std::uint64_t unembedded = 0;   // nodes of the type without a vector
  bool has_index = false;
  bool stale = false;             // pending is not 0
  friend bool operator==(const VectorIndexStatus&, const VectorIndexStatus&) = default;
};

// One status per embedding store, by node type and then column (bytes).
std::vector<VectorIndexStatus> list_vector_indexes(const dir_graph::DirGraph& graph);

// Removes the index of the store (node type, column + "_emb"), or of (node type, column)
// when there is no such store, and resets its tracker to cover nothing; the vectors stay.
// True when an index was removed. The drop is journaled (node type and column as given) on a
// recording storage either way; the graph's version counter is left as it is.
bool drop_vector_index(dir_graph::DirGraph& graph, std::string_view node_type, std::string_view column);

}  // namespace ombrel::graph::algorithms
