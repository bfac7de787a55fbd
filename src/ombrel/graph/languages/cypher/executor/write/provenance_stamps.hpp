#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <unordered_set>

#include "ombrel/graph/languages/cypher/executor/write/set_row.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // written to
}  // namespace ombrel::graph::dir_graph

// The provenance a SET clause stamps, when it ends, on the nodes and relationships it wrote
// whose types ask for automatic timestamps: "updated_at", then "git_sha" and "modified_by"
// when the graph knows them.
namespace ombrel::graph::languages::cypher::executor::write {

// The relationships a clause wrote whose type asks for provenance stamps, by edge index.
using PendingRelationshipStamps = std::unordered_set<std::uint32_t>;

// What a SET clause owes its stamps, gathered while it runs.
struct PendingStamps {
  PendingNodeStamps nodes;
  PendingRelationshipStamps relationships;
};

// The clock the stamps read "updated_at" from.
using StampClock = std::chrono::system_clock::time_point (*)();

// While alive, the stamps written on this thread take their time from `clock` in place of the
// system clock; the clock installed before comes back afterwards. For tests.
class ScopedStampClock {
 public:
  explicit ScopedStampClock(StampClock clock);
  ~ScopedStampClock();
  ScopedStampClock(const ScopedStampClock&) = delete;
  ScopedStampClock& operator=(const ScopedStampClock&) = delete;

 private:
  StampClock previous_;  // may be null: the system clock
};

// Stamps every pending node (one set of pairs for all of them) and then every pending
// relationship that still exists (a set of pairs taken anew). A node's pairs go into its
// column cells, else through the storage, grow its type's column schema, keep its indexes
// up and are noted once for index freshness; each stamped type's metadata records the pairs'
// kinds. Stamps are not counted and not checked against constraints, scope or schema. Fails
// only with the storage's refusal of a value (a column store that is full).
[[nodiscard]] std::expected<void, std::string> write_provenance_stamps(dir_graph::DirGraph& graph,
                                                                       const PendingStamps& pending);

}  // namespace ombrel::graph::languages::cypher::executor::write
