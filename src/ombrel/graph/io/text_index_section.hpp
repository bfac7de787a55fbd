#pragma once
// The "text_index" section of a portable graph file: every BM25 text index as its inverted
// view (terms with their postings, plus the documents without terms) and its freshness
// record. A cache: whatever cannot be restored is dropped without a message.
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/io/io_error.hpp"

namespace ombrel::graph::io {

// "OMBTIDX1", version 1, then the indexes by (node type, property); none when the graph has
// no text index. Fails (Other) only when the codec fails or the body passes 2 GiB.
[[nodiscard]] std::expected<std::optional<std::vector<std::uint8_t>>, IoError> encode_text_indexes(
    const dir_graph::DirGraph& graph);

// Rebuilds and installs every saved index that passes its checks: none whose key or source
// property the legacy normalisation rewrote (`rewritten`), whose changed nodes reach its
// bound, whose node type the graph does not know, whose slots lie beyond the graph's nodes, or
// that fails TextIndex::validate. A payload that does not decode whole is ignored. Never
// fails.
void decode_text_indexes_after_normalization(std::span<const std::uint8_t> payload, dir_graph::DirGraph& graph,
                                             const std::set<dir_graph::TypeProperty>& rewritten);

}  // namespace ombrel::graph::io
