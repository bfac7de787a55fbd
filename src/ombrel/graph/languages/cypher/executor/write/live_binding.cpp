#include "ombrel/graph/languages/cypher/executor/write/live_binding.hpp"

#include <fmt/format.h>

#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace ombrel::graph::languages::cypher::executor::write {

std::expected<std::optional<std::uint32_t>, std::string> live_bound_node(const dir_graph::DirGraph& graph,
                                                                         const std::optional<std::string>& variable,
                                                                         const ResultRow& row) {
  const std::uint32_t* bound = variable ? row.nodes.get(*variable) : nullptr;
  if (bound == nullptr) return std::nullopt;
  const auto scope = graph.backend.begin_query();
  if (!graph.backend.node_view(*bound)) {
    return std::unexpected(fmt::format(
        "Variable '{}' names a node deleted earlier in this statement, so a later write cannot use it", *variable));
  }
  return *bound;
}

}  // namespace ombrel::graph::languages::cypher::executor::write
