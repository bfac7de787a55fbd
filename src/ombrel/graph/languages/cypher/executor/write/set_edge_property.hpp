#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/graph/languages/cypher/executor/mutation_stats.hpp"
#include "ombrel/graph/languages/cypher/executor/result_row.hpp"
#include "ombrel/graph/languages/cypher/executor/write/set_row.hpp"
#include "ombrel/graph/languages/cypher/executor/write/provenance_stamps.hpp"
#include "ombrel/graph/storage/interned_key.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // written to
}  // namespace ombrel::graph::dir_graph

// SET of one relationship property: the relationship write of a SET clause.
namespace ombrel::graph::languages::cypher::executor::write {

// What a clause knows of a relationship type, learnt on its first relationship of the type.
struct EdgeTypeFacts {
  std::string name;
  bool auto_timestamp = false;  // the declared schema asks for provenance stamps
};

// The facts of one clause's relationship writes: per type, and per (type, property written)
// the value kind last recorded in the connection type's metadata. Private to the clause.
struct EdgePropertyMemos {
  std::unordered_map<storage::InternedKey, EdgeTypeFacts, storage::InternedKeyHash> types;
  std::unordered_map<std::pair<storage::InternedKey, std::string>, std::string_view, TypePropertyViewHash,
                     TypePropertyViewEqual>
      kinds;  // the Value kind names are static text
};

// One relationship property assignment: `value` (owned) to `property` (borrowed) of `edge`.
struct EdgePropertyAssignment {
  datatypes::Value value;
  std::string_view property;
  const EdgeBinding& edge;
};

// Assigns the value to the relationship's property, whose write scope the caller checked
// before it evaluated the value: node references resolved, checked against the type's
// relationship constraints (the violation's text, recorded as the graph's last); a Null
// removes every entry of the key, another value replaces the entry or is appended, and its
// kind is recorded in the connection type's metadata. Counts one property set for a
// relationship that exists, and adds it to `pending_stamps` when its type asks for provenance
// stamps (never for "updated_at").
[[nodiscard]] std::expected<void, std::string> set_edge_property(dir_graph::DirGraph& graph,
                                                                 EdgePropertyAssignment assignment,
                                                                 EdgePropertyMemos& memos, MutationStats& stats,
                                                                 PendingRelationshipStamps& pending_stamps);

}  // namespace ombrel::graph::languages::cypher::executor::write
