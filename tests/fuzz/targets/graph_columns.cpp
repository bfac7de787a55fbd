// libFuzzer target: one column section of a portable graph file, bound to a graph of "Track"
// nodes. The first byte is the number of nodes (below 16), the rest the section's payload.
#include <cstddef>
#include <cstdint>

#include "ombrel/graph/io/portable_columns.hpp"
#include "support/sample_graph.hpp"

namespace io = ombrel::graph::io;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  ombrel::graph::dir_graph::DirGraph graph;
  const std::uint32_t rows = data[0] % 16;
  for (std::uint32_t row = 0; row < rows; ++row) fuzz::add_node(graph, "Track", ombrel::datatypes::Value::int64(row), {});
  auto stored = io::zstd_compress({data + 1, size - 1});
  if (!stored) return 0;
  io::SectionCursor cursor(*stored, 0, {});
  io::ColumnSectionsAhead columns(cursor, 0, {io::PortableColumnSection{"Track", stored->size(), rows, {}}}, {});
  (void)columns.install(graph, cursor);
  return 0;
}
