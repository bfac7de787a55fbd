/*
 * Builds the text that describes a whole graph with each core type written out in full. The
 * capability flags and the neighbour schemas are worked out once for the graph and then handed to
 * write_type_detail for one type after another. The sections before and after the types come from
 * the functions shared with other full descriptions, and the closing graph tag is written here.
 */
#include "ombrel/graph/introspection/describe/inventory_detailed.hpp"

#include <algorithm>
#include <string_view>
#include <tuple>
#include <vector>

#include "ombrel/graph/dir_graph/dir_graph.hpp"
#include "ombrel/graph/introspection/capabilities.hpp"
#include "ombrel/graph/introspection/connectivity.hpp"
#include "ombrel/graph/introspection/describe/inventory_frame.hpp"

namespace ombrel::graph::introspection::describe {
namespace {

using capabilities::TypeCapabilities;
using dir_graph::DirGraph;

constexpr std::string_view kTypeIndent = "    ";

void sort_by_names(std::vector<NeighborConnection>& list) {
  std::ranges::sort(list, [](const NeighborConnection& a, const NeighborConnection& b) {
    return std::tie(a.connection_type, a.peer_type) < std::tie(b.connection_type, b.peer_type);
  });
}

// The node types of the type index that are no supporting type, in byte order.
std::vector<std::string> sorted_core_types(const DirGraph& graph) {
  std::vector<std::string> names;
  for (const std::string_view type : graph.type_indices.keys()) {
    // The keys of parent_types are the supporting types; write_type_detail names them under their
    // parent instead.
    if (!graph.parent_types->contains(type)) names.emplace_back(type);
  }
  std::ranges::sort(names);
  return names;
}

}  // namespace

NeighborSchemas count_all_neighbor_schemas(const DirGraph& graph) {
  std::vector<ConnectivityTriple> rows;
  {
    // The query scope covers the reading of the edges only; grouping and sorting below work on the
    // rows.
    const auto query = graph.backend.begin_query();
    rows = named_connectivity_rows(graph.interner, compute_serial(graph.backend));
  }
  NeighborSchemas schemas;
  for (ConnectivityTriple& row : rows) {
    // The outgoing entry copies the names because the incoming one moves them out, so the two
    // lines cannot be swapped. A row A, knows, B with count 3 gives A an outgoing and B an
    // incoming entry of 3; an edge from a type to itself puts both entries in one schema.
    schemas[row.src].outgoing.push_back({row.conn, row.tgt, row.count});
    schemas[row.tgt].incoming.push_back({std::move(row.conn), std::move(row.src), row.count});
  }
  for (auto& [type, schema] : schemas) {
    sort_by_names(schema.outgoing);
    sort_by_names(schema.incoming);
  }
  return schemas;
}

std::string build_inventory_with_detail(const DirGraph& graph, std::optional<std::size_t> value_len_limit,
                                        HintStyle style) {
  const capabilities::CapabilityMap flags = bubbled_type_capabilities(graph);
  std::string out;
  write_inventory_head(out, graph, flags);
  out += "  <types>\n";
  const NeighborSchemas schemas = count_all_neighbor_schemas(graph);
  for (const std::string& type : sorted_core_types(graph)) {
    // A type without an entry in the map is described with default flags.
    const auto entry = flags.find(type);
    write_type_detail(out, graph, type, entry == flags.end() ? TypeCapabilities{} : entry->second, kTypeIndent,
                      &schemas, value_len_limit);
  }
  out += "  </types>\n";
  write_inventory_tail(out, graph, style);
  out += "</graph>";
  return out;
}

}  // namespace ombrel::graph::introspection::describe
