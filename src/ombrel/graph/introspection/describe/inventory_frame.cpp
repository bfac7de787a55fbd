/*
 * Supplies the common opening and closing sections of the full descriptions and the capability map
 * they start from. A caller obtains the map first, passes it to write_inventory_head, adds its own
 * middle part and then calls write_inventory_tail. The head opens the graph element but the tail
 * does not close it, so the closing tag is left to the caller.
 */
#include "ombrel/graph/introspection/describe/inventory_frame.hpp"

#include <fmt/format.h>

#include <optional>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/introspection/connection_stats.hpp"
#include "ombrel/graph/introspection/describe/connection_map.hpp"
#include "ombrel/graph/introspection/describe/exploration_hints.hpp"
#include "ombrel/graph/introspection/describe/extensions.hpp"
#include "ombrel/graph/introspection/describe/ontology_section.hpp"
#include "ombrel/graph/introspection/describe/standing_notes.hpp"

namespace ombrel::graph::introspection::describe {

capabilities::CapabilityMap bubbled_type_capabilities(const dir_graph::DirGraph& graph) {
  // The bubbling changes the map in place, so it must follow the computation and come before
  // anyone reads the flags.
  capabilities::CapabilityMap map = capabilities::compute_type_capabilities(graph);
  capabilities::bubble_capabilities(map, *graph.parent_types);
  return map;
}

void write_inventory_head(std::string& out, const dir_graph::DirGraph& graph,
                          const capabilities::CapabilityMap& capabilities) {
  out += fmt::format("<graph ombrel_version=\"0.17.1\" nodes=\"{}\" edges=\"{}\">\n", graph.backend.node_count(),
                     graph.backend.edge_count());
  write_graph_instructions(out, graph);
  write_conventions(out, capabilities);
  // No type filter is given here, so every declared class and relationship is listed.
  write_ontology(out, graph, std::nullopt);
  write_user_schema_version(out, graph);
}

void write_inventory_tail(std::string& out, const dir_graph::DirGraph& graph, HintStyle style) {
  const std::vector<ConnectionTypeStats> stats = compute_connection_type_stats(graph);
  write_connection_map(out, graph, stats, style);
  write_extensions(out, graph, style);
  write_exploration_hints(out, graph, stats);
}

}  // namespace ombrel::graph::introspection::describe
