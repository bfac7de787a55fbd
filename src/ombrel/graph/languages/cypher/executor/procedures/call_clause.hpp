#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/graph/languages/cypher/ast/clause.hpp"
#include "ombrel/graph/languages/cypher/executor/helpers.hpp"
#include "ombrel/graph/languages/cypher/result.hpp"
#include "ombrel/graph/storage/interned_key.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;
}  // namespace ombrel::graph::dir_graph
namespace ombrel::graph::algorithms {
class NodeSet;
}  // namespace ombrel::graph::algorithms
namespace ombrel::graph::languages::cypher::executor::budget {
class ExecutionBudget;
}  // namespace ombrel::graph::languages::cypher::executor::budget

// The CALL clause (CypherExecutor::execute_call): the procedure found in the registry, its YIELD
// items and parameters checked, its scope built, and the call routed once per clause to the
// runner that owns the procedure. Everything runs on the query's thread and only reads the graph.
namespace ombrel::graph::languages::cypher::executor {

class CypherExecutor;

// The written name lower-cased (full Unicode), without a leading "ombrel." (the bare prefix
// gives ""): the name the registry lookups, the routing and the runners use.
std::string normalized_procedure_name(std::string_view written);

// The clause's YIELD items checked against its procedure's columns (exact, case-sensitive),
// as written and in order; without items, every column in registry order, unaliased. Fails with
// "Unknown procedure '{}'. Available: {}" or "Procedure '{}' does not yield '{}'. Available: {}"
// naming the procedure as written.
[[nodiscard]] std::expected<std::vector<ast::YieldItem>, std::string> resolve_yield_items(
    const ast::CallClause& clause);

// One row per name, in order, binding every YIELD item, under its output name, to the name as a
// String, whatever the item's column: the rows of the one-column listings.
std::vector<ResultRow> names_to_rows(std::span<const std::string> names, std::span<const ast::YieldItem> yield_items);

// The keys a graph-algorithm procedure (normalised name) accepts: its own, then node_type,
// node_types, relationship, connection_types and timeout_ms. None for the other procedures,
// whose keys are not checked here.
std::optional<std::span<const std::string_view>> algo_allowed_keys(std::string_view name);

// For a procedure with allowed keys: copies relationship to connection_types, connection_types
// to relationship and node_types to node_type where the target is absent, refuses the first
// key outside the list, then checks relationship and node type names against the graph. Gives
// the warnings for unknown names (relationship ones first), or the first refusal: an unknown
// key, or an unknown relationship type for ready_set and dependency_frontier.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> normalize_and_validate_algo_params(
    const dir_graph::DirGraph& graph, std::string_view name, CallParams& params);

// Whether the procedure (normalised name) takes a node_type and where scope: the centrality
// and community procedures and connected_components, with their aliases.
bool is_scope_taking(std::string_view name);

// The nodes a scope-taking procedure runs on: the listed node types (else every live node)
// on which the `where` predicate, with n bound to the node, is true. Absent with neither a
// node type nor a non-blank `where` text. Fails with the predicate's parse or evaluation error,
// or with a stop text (tested before the first candidate and every 65,536th after it).
[[nodiscard]] std::expected<std::optional<algorithms::NodeSet>, std::string> build_call_scope(
    const CypherExecutor& executor, const CallParams& params);

// A `where` or `done` text parsed as exactly one condition over n. Fails with "invalid `where`
// predicate '{}': {}" (the text and the parser's message, trailing text included) or, for a
// text that holds no token, "`where` predicate '{}' did not parse to a condition".
[[nodiscard]] std::expected<ast::Predicate, std::string> parse_scope_predicate(std::string_view text);

// The scope the structural procedures read: node types and relationship keys, either absent.
struct StructuralScope {
  std::optional<std::vector<std::string>> node_types;
  std::optional<std::vector<storage::InternedKey>> relationship_keys;
};
// node_type and relationship read with string_list_param, each relationship name as its key.
StructuralScope scoped_node_and_rel(const CallParams& params);

// The largest node count an unscoped whole-graph algorithm run may meet under a deadline.
inline constexpr std::uint64_t kWholeGraphNodeLimit = 2'000'000;
// The guard of such a run of the procedure (as written) over a graph of `nodes` nodes: fails
// above the limit (lower while a ScopedWholeGraphLimit lives) with "CALL {}() on a graph with {}
// nodes would scan the whole graph. ...".
[[nodiscard]] std::expected<void, std::string> check_whole_graph_guard(std::string_view written_name,
                                                                       std::uint64_t nodes);

// The size check of a procedure's result of `rows` rows, labelled "CALL " and the normalised
// name: first against an explicit max_work_units as work units, then the budget's row check.
[[nodiscard]] std::expected<void, std::string> check_procedure_rows(const budget::ExecutionBudget& budget,
                                                                    std::uint64_t rows, std::string_view name);

// What a runner receives: the executor, the normalised name, the parameters, the scope (null:
// the whole graph), whether the deadline is relaxed, the resolved YIELD items and the rows
// before the clause. Borrowed for the runner's call.
struct ProcedureCall {
  const CypherExecutor& executor;
  std::string_view name;
  const CallParams& params;
  const algorithms::NodeSet* scope;
  bool skip_deadline;
  std::span<const ast::YieldItem> yield_items;
  const ResultSet& incoming;
};

// --- Test seams ---
// Replaces every runner while it lives, so that a test sees what a runner would receive and
// chooses its rows. One at a time, on the thread that runs the queries.
class ScopedRunnerHook {
 public:
  using Hook = std::function<std::expected<std::vector<ResultRow>, std::string>(const ProcedureCall&)>;
  explicit ScopedRunnerHook(Hook hook);
  ScopedRunnerHook(const ScopedRunnerHook&) = delete;
  ScopedRunnerHook& operator=(const ScopedRunnerHook&) = delete;
  ~ScopedRunnerHook();

 private:
  Hook hook_;
};
// Lowers the whole-graph guard's node limit while it lives. One at a time.
class ScopedWholeGraphLimit {
 public:
  explicit ScopedWholeGraphLimit(std::uint64_t limit);
  ScopedWholeGraphLimit(const ScopedWholeGraphLimit&) = delete;
  ScopedWholeGraphLimit& operator=(const ScopedWholeGraphLimit&) = delete;
  ~ScopedWholeGraphLimit();
};

}  // namespace ombrel::graph::languages::cypher::executor
