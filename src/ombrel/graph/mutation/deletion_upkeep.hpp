#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ombrel/graph/schema/type_id_index.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::mutation {

// What a deletion found out about its nodes before removing them.
struct DeletedNodes {
  const std::unordered_set<std::uint32_t>& nodes;                         // the set as given
  std::unordered_map<std::string, std::vector<schema::IdPair>> ids_by_type;  // live nodes, in survey order
  std::vector<std::string> affected_types;                                // each once, in survey order
  std::unordered_set<std::string> complete_id_types;                      // id index held every node
};

// Once the nodes are gone from the storage: takes them out of the type index (by position for
// small deletions, by filtering otherwise), the id index, the property, composite and range
// indexes of their types, the unique claims and the secondary labels, journalling every
// position a node leaves when the statement records undo.
void remove_deleted_from_indexes(dir_graph::DirGraph& graph, const DeletedNodes& deleted);

// How many type lists the deletions on this thread have cut by position rather than filtered,
// so that a test can tell which way a deletion went.
std::uint64_t type_lists_cut_by_position();

}  // namespace ombrel::graph::mutation
