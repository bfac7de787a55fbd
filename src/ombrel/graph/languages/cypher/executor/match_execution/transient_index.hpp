#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/datatypes/value_hash.hpp"
#include "ombrel/graph/core/pattern_matching/pattern.hpp"
#include "ombrel/graph/languages/cypher/executor/result_row.hpp"

namespace ombrel::graph::languages::cypher::executor {
class CypherExecutor;
}  // namespace ombrel::graph::languages::cypher::executor

// An equality index built for one MATCH over many incoming rows: a single node pattern
// (m:T {k: x}) on a property without a real index is scanned once, and every row probes it.
namespace ombrel::graph::languages::cypher::executor::match_execution {

// Where a row's probe value comes from: a projected value, or a property of a bound node.
struct ProjectedProbe {
  std::string name;
};
struct NodePropertyProbe {
  std::string var;
  std::string prop;
};
using ProbeResolution = std::variant<ProjectedProbe, NodePropertyProbe>;

struct TransientEqIndex {
  std::string variable;
  ProbeResolution probe;
  std::unordered_map<datatypes::Value, std::vector<std::uint32_t>, datatypes::KeyedValueHash> index;
  std::uint32_t stored_kinds = 0;  // bit k set when some key is of datatypes::Kind k

  // Adds `node` under its stored `value`.
  void add(datatypes::Value value, std::uint32_t node);

  // Whether the row leaves the pattern's variable to the index: it binds it neither as a node
  // nor as a projected value.
  bool serves(const ResultRow& row) const;
  // The row's probe value; none when it cannot be read or is Null.
  std::optional<datatypes::Value> probe_value(const CypherExecutor& executor, const ResultRow& row) const;
  // Fills `hits` with the nodes holding a value equal to `probe` under every key an index
  // lookup tries, in order without repeats; false when no key stands for it.
  bool lookup(const datatypes::Value& probe, std::vector<std::uint32_t>& hits) const;
};

// The index for a pattern of that shape; none for any other pattern, for "id" and "title",
// for a property with a real index and for a type without nodes.
std::optional<TransientEqIndex> build_transient_index(const CypherExecutor& executor,
                                                      const core::pattern_matching::Pattern& pattern);

}  // namespace ombrel::graph::languages::cypher::executor::match_execution
