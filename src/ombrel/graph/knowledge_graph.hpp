#pragma once
#include <memory>

namespace ombrel::graph {

namespace algorithms {
class Embedder;  // held through a shared pointer only
}  // namespace algorithms
namespace dir_graph {
class DirGraph;  // held through a shared pointer only
}  // namespace dir_graph

// A shareable graph handle: the graph and the text embedder its queries use. Copies share
// both; a writer makes the graph private first (make_dir_graph_mut_preserving_lineage).
struct KnowledgeGraph {
  std::shared_ptr<dir_graph::DirGraph> graph;
  std::shared_ptr<algorithms::Embedder> embedder;  // may be null: text_score() cannot embed
};

}  // namespace ombrel::graph
