#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/dir_graph/type_schema.hpp"
#include "ombrel/graph/storage/interned_key.hpp"

namespace ombrel::graph::storage::column_store {
class ColumnStore;
}

namespace ombrel::graph::dir_graph {

class DirGraph;

// What inserting a node of one type with one list of property names made sure of in the
// graph: the type and every name registered, every name in the type's metadata and column
// schema. A later node of that type with the same names in the same order needs none of it
// again, and its row goes to the column slots found for the earlier one while the type's
// store keeps the schema they were read from. Holds while the graph only gains names,
// metadata and columns, as it does between the rows of one write clause; keep one for such a
// run and drop it after. Not shared between threads.
class NodeShapeMemo {
 public:
  // The keys of the names of `properties`, in their order, when they are the remembered
  // names of `node_type`; nullptr else.
  const std::vector<storage::InternedKey>* keys_of(
      std::string_view node_type, const std::unordered_map<std::string, datatypes::Value>& properties) const;
  // Remembers the names of `properties` (with `keys`, theirs in order) as made sure of for
  // `node_type` when the graph's metadata of the type holds every one; else forgets.
  void remember(const DirGraph& graph, std::string_view node_type,
                const std::unordered_map<std::string, datatypes::Value>& properties,
                std::vector<storage::InternedKey> keys);
  // The slots of the remembered keys in `store`: empty unless read from its current schema.
  std::span<const std::uint16_t> slots_in(const storage::column_store::ColumnStore& store) const;
  // Reads the slots of the remembered keys from the schema of `store`, which holds them all.
  void remember_slots(const storage::column_store::ColumnStore& store);

 private:
  std::string node_type_;
  std::vector<std::string> names_;
  std::vector<storage::InternedKey> keys_;
  // The store schema the slots were read from; weak, so that the store may still change it
  // in place, and compared by owner, so that a new schema at the old address never matches.
  std::weak_ptr<const TypeSchema> schema_;
  std::vector<std::uint16_t> slots_;
};

}  // namespace ombrel::graph::dir_graph
