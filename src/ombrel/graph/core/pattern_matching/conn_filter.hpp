#pragma once
#include <optional>
#include <vector>

#include "ombrel/graph/core/pattern_matching/pattern.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // used by reference only
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::core::pattern_matching {

// The connection-type test of one relationship pattern, keys hashed once. With a type list
// (-[:A|B]-) an edge passes when its type is listed, so an empty list passes nothing; with a
// single type when it is that type; without a type always.
class ConnFilter {
 public:
  explicit ConnFilter(const EdgePattern& edge);

  bool passes(InternedKey type) const { return list_ ? listed(type) : !single_ || *single_ == type; }
  // The single type's key, which storage walks may filter by; none with a list or no type.
  std::optional<InternedKey> walk_key() const { return single_; }

 private:
  bool listed(InternedKey type) const;

  std::optional<std::vector<InternedKey>> list_;  // every listed key, repeats kept
  std::optional<InternedKey> single_;
};

// Whether the graph may hold relationships of the pattern's types: at least one listed type (an
// empty list has none), the single type, or true without a type.
bool connection_types_exist(const dir_graph::DirGraph& graph, const EdgePattern& edge);

}  // namespace ombrel::graph::core::pattern_matching
