#pragma once
// The three phases of the code-graph report, apart so that each can be read on its own.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/graph/explore/explore.hpp"

namespace ombrel::graph::storage {
class NodeView;
}

namespace ombrel::graph::explore::detail {

// The score of a title (lower-cased) and a signature and docstring (as stored) against the
// lower-case `key`: 100 for an equal title, else 30 + 40 / length for a title of at most 40
// bytes containing it (30 beyond); +10 and +5 when the signature and docstring contain it.
std::uint64_t lexical_score(std::string_view title_lower, const std::optional<std::string>& signature,
                            const std::optional<std::string>& docstring, std::string_view key);

// The node's id, title, location and (when `with_signature`) signature, copied out of `view`.
Hit hit_from_view(std::uint32_t node, std::string_view node_type, const storage::NodeView& view, bool with_signature);

// The entry types' nodes scoring above 0, best first (equal scores by id), at most
// `max_entities` of them.
std::vector<Hit> lexical_search(const dir_graph::DirGraph& graph, std::string_view key, std::uint64_t max_entities);

// The entry-type nodes within `max_depth` undirected hops of `entry_points` over the walked
// relationship types, entry points left out, sorted by id.
std::vector<Hit> traverse(const dir_graph::DirGraph& graph, const std::vector<Hit>& entry_points,
                          std::uint64_t max_depth);

// The Source section's body: the entry points' line ranges grouped by file, read through
// `locator`, bounded by `budget` bytes of formatted lines.
std::string render_source_sections(const std::vector<Hit>& entry_points, std::uint64_t budget,
                                   const SourceLocator& locator);

// `text` cut to at most `max_bytes` bytes at a character boundary followed by "…", or whole
// when it fits.
std::string shortened(std::string_view text, std::size_t max_bytes);

}  // namespace ombrel::graph::explore::detail
