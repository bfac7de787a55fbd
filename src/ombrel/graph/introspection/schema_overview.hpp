#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ombrel/graph/introspection/connection_stats.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // used by reference only
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::introspection {

// One node type: the positions its type index lists, and a copy of its property metadata
// (property name → type name; empty without an entry), in no order.
struct NodeTypeOverview {
  std::uint64_t count = 0;
  std::unordered_map<std::string, std::string> properties;
  friend bool operator==(const NodeTypeOverview&, const NodeTypeOverview&) = default;
};

// A summary of one graph, every text a copy.
struct SchemaOverview {
  std::vector<std::pair<std::string, NodeTypeOverview>> node_types;  // the type index's types, by name
  std::vector<ConnectionTypeStats> connection_types;                 // as compute_connection_type_stats
  std::vector<std::string> indexes;  // "T.p", "T.(p, q)", "T.p [range]", "[text]", "[vector]", " [deferred]"
  std::uint64_t node_count = 0;      // the storage's counters
  std::uint64_t edge_count = 0;
  friend bool operator==(const SchemaOverview&, const SchemaOverview&) = default;
};

// The graph's node types, connection types, index descriptions (sorted) and counts, read in one
// query scope of the storage; reads no node. Never fails.
SchemaOverview compute_schema(const dir_graph::DirGraph& graph);

// Every connection type name of the metadata or the edge counts, once each, in byte order.
std::vector<std::string> collect_relationship_types(const dir_graph::DirGraph& graph);

}  // namespace ombrel::graph::introspection
