#pragma once
// The "vector_index" section of a portable graph file: the built HNSW indexes of the
// embedding stores with their freshness records. A cache: whatever cannot be restored is
// dropped without a message.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "ombrel/graph/io/io_error.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::io {

// "OMBVIDX1", version 3, then the indexes in key order; none when no store holds an index.
// Fails (Other) only when the codec fails or the body passes 2 GiB.
[[nodiscard]] std::expected<std::optional<std::vector<std::uint8_t>>, IoError> encode_vector_indexes(
    const dir_graph::DirGraph& graph);

// Attaches every saved index that fits its store; a payload that does not decode whole is
// ignored, an index that fails a check is skipped. Never fails.
void decode_vector_indexes(std::span<const std::uint8_t> payload, dir_graph::DirGraph& graph);

}  // namespace ombrel::graph::io
