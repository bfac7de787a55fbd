/*
 * Looks through a node's outgoing edges for one of a given type and target, charging each edge it
 * meets to the caller's guard.
 */
#include "ombrel/graph/languages/cypher/executor/procedures/rule_procedures/guarded_probes.hpp"

#include <utility>

#include "ombrel/graph/dir_graph/dir_graph.hpp"

namespace ombrel::graph::languages::cypher::executor::rule_procedures {

std::expected<bool, std::string> leads_to(const dir_graph::DirGraph& graph, std::uint32_t from, std::uint32_t to,
                                          storage::InternedKey edge, RuleGuard& guard) {
  for (const storage::GraphEdgeRef& back : graph.backend.edges_directed(from, storage::Direction::Outgoing)) {
    // Ticks before the test, so edges of other types count too. A stop is returned as an error and
    // never as false.
    if (auto go_on = guard.tick(); !go_on) return std::unexpected(std::move(go_on.error()));
    if (back.conn_type == edge && back.target == to) return true;
  }
  return false;
}

}  // namespace ombrel::graph::languages::cypher::executor::rule_procedures
