#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/languages/cypher/executor/write/identity_fields.hpp"
#include "ombrel/graph/languages/cypher/executor/mutation_stats.hpp"
#include "ombrel/graph/storage/interned_key.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // written to
}  // namespace ombrel::graph::dir_graph

// Node property assignment: the one road by which SET, MERGE and the table procedures store a
// property of a node, with the facts that stay the same from row to row kept once per clause.
namespace ombrel::graph::languages::cypher::executor {

// What a clause needs to know of a node type, learnt on its first node of the type.
struct TypeFacts {
  std::string name;
  IdentityAliases aliases;
  bool has_user_indexes = false;  // a property, composite or range index to keep up
  bool auto_timestamp = false;    // the declared schema asks for provenance stamps
};

// What a clause last recorded of one property of a node type.
struct PropertyFacts {
  std::string_view kind_name;  // the Value kind name in the type's metadata (static text)
  storage::InternedKey key;    // the property's interned key
};

// (type key, property name as written), the key of a property's facts, found by a borrowed name.
using TypePropertyView = std::pair<storage::InternedKey, std::string_view>;
struct TypePropertyViewHash {
  using is_transparent = void;
  std::size_t operator()(TypePropertyView key) const {
    return std::hash<std::string_view>{}(key.second) ^ static_cast<std::size_t>(key.first.value);
  }
};
struct TypePropertyViewEqual {
  using is_transparent = void;
  bool operator()(TypePropertyView a, TypePropertyView b) const { return a == b; }
};

// The facts of one clause's assignments, one map probe each per assignment. Private to the
// clause that created it.
struct SetMemos {
  std::unordered_map<storage::InternedKey, TypeFacts, storage::InternedKeyHash> types;
  std::unordered_map<std::pair<storage::InternedKey, std::string>, PropertyFacts, TypePropertyViewHash,
                     TypePropertyViewEqual>
      properties;
  std::uint64_t metadata_upserts = 0;  // writes of the type metadata made through these memos
};

// The nodes a clause wrote whose type asks for provenance stamps: node index → type name.
using PendingNodeStamps = std::unordered_map<std::uint32_t, std::string>;

// One assignment: `value` to the property `property` (as written, borrowed) of node `node`.
// `replaces_title` marks an entry of a whole-map assignment (SET v = map), whose "name" gives
// the node its title whatever title it had.
struct NodePropertyAssignment {
  datatypes::Value value;
  std::string_view property;
  std::uint32_t node = 0;
  bool replaces_title = false;
};

// Assigns the value to the node's property. Refuses, before anything is written: the type's id
// alias and "id" ("Cannot SET node id — it is immutable ('{}' is the id field of node type '{}',
// so it names the identity)"), a write outside the write scope, a value the declared shape
// rejects, and a constraint violation (recorded as the graph's last). The title alias and
// "title" set the node's title; "name" sets the property, and the title too unless the node
// has a title of its own (one apart from its stored name, or without a name one written as the
// property "title") and the assignment does not replace it. Writes a columnar node's
// cell through write_column_master, else through the storage (a Null is stored as a Null),
// keeps the type schema, the indexes, index freshness, unique claims and type metadata up, and
// queues the node in `pending_node_stamps` when its type asks for stamps (never for
// "updated_at"). Counts one property set. A node that does not exist is success, unwritten.
[[nodiscard]] std::expected<void, std::string> apply_node_property_set(dir_graph::DirGraph& graph,
                                                                       NodePropertyAssignment assignment,
                                                                       SetMemos& memos, MutationStats& stats,
                                                                       PendingNodeStamps& pending_node_stamps);

}  // namespace ombrel::graph::languages::cypher::executor
