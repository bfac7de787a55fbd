// libFuzzer target: the decompressed text-index section, restored into the sample graph;
// whatever index it keeps answers a query.
#include <cstddef>
#include <cstdint>

#include "ombrel/graph/algorithms/text_index_store.hpp"
#include "ombrel/graph/io/text_index_section.hpp"
#include "support/sample_graph.hpp"

namespace algorithms = ombrel::graph::algorithms;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto graph = fuzz::sample_graph();
  graph->text_indexes.clear();
  ombrel::graph::io::decode_text_indexes_after_normalization({data, size}, *graph, {});
  if (const auto* store = algorithms::text_index_store(*graph, "Track", "name")) {
    const auto read = store->read();
    (void)read.top_k(read.index->prepare_query("night run"), 3);
  }
  return 0;
}
