// libFuzzer target: the decompressed vector-index section, restored into the sample graph;
// whatever index it keeps answers a search.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ombrel/graph/algorithms/vector_search.hpp"
#include "ombrel/graph/io/vector_index_section.hpp"
#include "ombrel/graph/schema/current_selection.hpp"
#include "support/sample_graph.hpp"

namespace algorithms = ombrel::graph::algorithms;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto graph = fuzz::sample_graph();
  ombrel::graph::io::decode_vector_indexes({data, size}, *graph);
  const std::vector<float> query{0.5f, 1.0f, -0.5f, 0.25f};
  const algorithms::VectorSearchOptions options{3, algorithms::DistanceMetric::Cosine, false, false};
  (void)algorithms::vector_search(*graph, ombrel::graph::schema::CurrentSelection{}, "similarity", query, options);
  return 0;
}
