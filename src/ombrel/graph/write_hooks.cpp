#include "ombrel/graph/write_hooks.hpp"

#include "ombrel/graph/algorithms/text_index_store.hpp"
#include "ombrel/graph/dir_graph/detail/unshare.hpp"
#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/dir_graph/text_index_undo.hpp"

namespace ombrel::graph::write_hooks {

bool watches_property_writes(const dir_graph::DirGraph& graph) { return !graph.text_indexes.empty(); }

void note_node_created(dir_graph::DirGraph& graph, std::uint32_t node, std::string_view node_type) {
  for (auto& [key, store] : graph.text_indexes) {
    const bool same_type = key.first == node_type;
    const std::uint32_t covered = store->freshness().covered();
    // A new node of the type past the boundary is picked up later as an uncovered slot, and
    // one of another type beyond it leaves a gap the refresh scans: neither changes the record.
    if (same_type ? node < covered : node == covered) {
      dir_graph::detail::unshare(store).freshness_mut().note_node_created(node, same_type);
      dir_graph::push_undo(graph, dir_graph::TextIndexTouched{node, key});
    }
  }
}

void note_property_written(dir_graph::DirGraph& graph, std::uint32_t node, std::string_view node_type,
                           std::optional<std::string_view> property) {
  for (auto& [key, store] : graph.text_indexes) {
    if (key.first != node_type || (property.has_value() && key.second != *property)) continue;
    if (node >= store->freshness().covered()) continue;
    dir_graph::detail::unshare(store).freshness_mut().note_property_written(node);
    dir_graph::push_undo(graph, dir_graph::TextIndexTouched{node, key});
  }
}

}  // namespace ombrel::graph::write_hooks
