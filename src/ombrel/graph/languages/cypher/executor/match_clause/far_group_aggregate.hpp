#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ombrel/graph/languages/cypher/result.hpp"

namespace ombrel::graph::languages::cypher::ast {
struct MatchClause;
struct ReturnClause;
}  // namespace ombrel::graph::languages::cypher::ast
namespace ombrel::graph::languages::cypher::executor {
class CypherExecutor;
}  // namespace ombrel::graph::languages::cypher::executor

namespace ombrel::graph::languages::cypher::executor::match_clause {

// A match of the one hop as the indices of its group node and its near node.
using NodePair = std::pair<std::uint32_t, std::uint32_t>;
// What the clauses between the MATCH and the grouping do to the MATCH's rows, done to the
// matches: given the group end's and the near end's variables, keeps and orders `pairs`
// (given in match order) as those clauses keep and order the rows; fails as they fail.
using PairPass = std::function<std::expected<void, std::string>(const std::string& group, const std::string& near,
                                                                std::vector<NodePair>& pairs)>;

// A leading MATCH of one hop, (a)-[r]-(b), and the aggregation of the RETURN or WITH after it
// (`projection`, without DISTINCT, HAVING or a group limit) whose keys are one end node g, as g
// or as properties of g, and whose aggregates are direct calls over the other end n alone:
// count(*), count(n), count(DISTINCT n), any aggregate of a property of n (a percentile's p
// reading no row), or collect(n.p)[a..b] with literal bounds. The rows execute_return_with_aggregation gives over the MATCH's rows, in
// the same order with the same values: the matches come from the engine as it makes them,
// each kept as its two nodes, are grouped by g's index and then by the keys' values, and n's
// properties are read from n's column where the node table lists n's row (else from n's
// record). With `between` (may be null: nothing between), the matches pass through it before
// they are grouped, and n must be named. With `leave_group_node`, a key that is g itself adds
// no value to its row, which binds g (for a WITH that may_leave_keys_to_bindings allows it).
// Nothing when the clauses are not of that shape; fails as those clauses fail.
[[nodiscard]] std::expected<std::optional<ResultSet>, std::string> far_group_aggregate(
    const CypherExecutor& executor, const ast::MatchClause& match, const ast::ReturnClause& projection,
    const PairPass* between = nullptr, bool leave_group_node = false);

// The groups far_group_aggregate makes for a `projection` whose one aggregate is collect(n.p),
// uncut and without DISTINCT: per group, in the order of its rows, the grouping parts of its
// keys (a key that is g itself as g's node reference, Value::node_ref, else the key's value),
// the group node of its first match, and the values the collect gathers (n.p of its matches
// in match order, Null left out).
struct FarGroupLists {
  std::vector<std::vector<datatypes::Value>> keys;
  std::vector<std::uint32_t> group_nodes;
  std::vector<std::vector<datatypes::Value>> values;
};

// The lists of the clauses far_group_aggregate takes with that one aggregate, the matches
// passed through `between` as there (may be null: nothing between); nothing for any other
// clauses. Fails as the MATCH and those between fail.
[[nodiscard]] std::expected<std::optional<FarGroupLists>, std::string> far_group_lists(
    const CypherExecutor& executor, const ast::MatchClause& match, const ast::ReturnClause& projection,
    const PairPass* between = nullptr);

}  // namespace ombrel::graph::languages::cypher::executor::match_clause
