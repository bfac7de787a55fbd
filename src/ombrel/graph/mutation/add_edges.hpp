#pragma once
#include <cstddef>
#include <expected>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ombrel/datatypes/value.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::mutation {

// One relationship to add, its endpoints named by node type and id.
struct EdgeSpec {
  std::string source_type;
  std::string target_type;
  std::string connection_type;
  datatypes::Value source_id;
  datatypes::Value target_id;
  std::unordered_map<std::string, datatypes::Value> properties;
};

// How many relationships were written (added or merged) and how many specs were skipped for
// an endpoint no node has.
struct EdgeLoadCounts {
  std::size_t written = 0;
  std::size_t skipped = 0;
};

// Adds the relationships group by group, groups in (source type, target type, connection type)
// byte order and specs in input order, each group through a connection batch processor; records
// each connection type's metadata. Endpoint ids match their numeric look-alikes. Checks every
// name and that every group's types exist before anything is written; fails with a text.
[[nodiscard]] std::expected<EdgeLoadCounts, std::string> add_edges_from_specs(dir_graph::DirGraph& graph,
                                                                             std::vector<EdgeSpec> specs);

}  // namespace ombrel::graph::mutation
