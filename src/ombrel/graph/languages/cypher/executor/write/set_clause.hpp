#pragma once
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "ombrel/graph/languages/cypher/ast/write_clauses.hpp"
#include "ombrel/graph/languages/cypher/executor/interrupt.hpp"
#include "ombrel/graph/languages/cypher/executor/mutation_stats.hpp"
#include "ombrel/graph/languages/cypher/executor/result_row.hpp"
#include "ombrel/graph/languages/cypher/executor/write/provenance_stamps.hpp"
#include "ombrel/graph/languages/cypher/executor/write/set_edge_property.hpp"
#include "ombrel/param/json_conversion.hpp"

namespace ombrel::graph::dir_graph {
class DirGraph;  // written to
}  // namespace ombrel::graph::dir_graph

namespace ombrel::graph::languages::cypher::executor {
class CypherExecutor;  // evaluates the items' expressions
}  // namespace ombrel::graph::languages::cypher::executor
namespace ombrel::graph::languages::cypher::executor::budget {
class ExecutionBudget;  // the statement's, spent by the items' expressions
}  // namespace ombrel::graph::languages::cypher::executor::budget

namespace ombrel::graph::languages::cypher::executor::write {

// Runs the SET items over `rows` (row by row, each row's items in source order): node and
// relationship properties (nested paths on nodes), secondary labels, and whole maps (`=`
// first removes what the map does not name). Counts each property and each added label in
// `stats`; checks the interrupt on rows 0, 4096, …; skips an item whose variable is a null
// write target. The first failure ends the clause before any stamp, and what was written
// until then stays for the statement to undo; on success the provenance stamps of the types
// that ask for them are written last. The rows stay as they are. The items' values are weighed
// on `budget`, the statement's. MERGE's ON CREATE / ON MATCH items and FOREACH bodies run
// through here too.
[[nodiscard]] std::expected<void, std::string> execute_set(dir_graph::DirGraph& graph,
                                                           std::span<const ast::SetItem> items,
                                                           std::span<const ResultRow> rows,
                                                           const param::QueryValueMap& params, MutationStats& stats,
                                                           const InterruptContext& interrupt,
                                                           const std::shared_ptr<budget::ExecutionBudget>& budget);

// What one clause keeps from row to row: the memos of its assignments and the stamps it owes.
struct SetClauseState {
  SetMemos memos;
  EdgePropertyMemos edge_memos;
  PendingStamps pending;
  bool replacing_map = false;  // the entries of one SET v = map: a name written replaces the title
};

// Whether an item wrote (or tried to) or was skipped for a null write target.
enum class ItemRun { kRan, kSkipped };

// One property item on one row: a relationship's property (no nested path), else a node's
// through apply_node_property_set (a nested path rebuilt first). Refuses "id" ("Cannot SET
// node id — it is immutable") and "type", "label", "node_type" ("Cannot SET node type via
// property assignment") unless the variable is a relationship, a nested path on a
// relationship, and a variable bound to anything but a node, a relationship or a null
// ("Variable '{}' not bound to a node in SET").
[[nodiscard]] std::expected<ItemRun, std::string> execute_property_set_item(dir_graph::DirGraph& graph,
                                                                            const CypherExecutor& executor,
                                                                            const ResultRow& row,
                                                                            const ast::SetItem::Property& item,
                                                                            MutationStats& stats,
                                                                            SetClauseState& state);

}  // namespace ombrel::graph::languages::cypher::executor::write
